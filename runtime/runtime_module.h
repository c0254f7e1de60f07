// Runtime shutdown: the last step of the object runtime at process exit.
//
// A program puts a `Processor::RuntimeModule` on its start-up list; its
// destruction at exit runs `Processor::ShutdownRuntime`.
#pragma once

namespace Processor {

// When the collector is attached: silences tracing (threshold 6), runs the
// singleton shutdown pass and detaches the collector. Then deletes every
// metaclass, first to last. Framework objects made afterwards attach the
// collector again.
void ShutdownRuntime();

class RuntimeModule {
 public:
  RuntimeModule() = default;
  RuntimeModule(const RuntimeModule&) = delete;
  RuntimeModule& operator=(const RuntimeModule&) = delete;
  ~RuntimeModule() { ShutdownRuntime(); }
};

}  // namespace Processor
