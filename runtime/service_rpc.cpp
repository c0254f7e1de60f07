// Hand-written client and callback stubs of the backup service's interface.
#include "runtime/service_rpc.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "foundation/thread_local_slot.h"
#include "platform/base/le.h"

void* midl_user_allocate(std::size_t size) { return std::malloc(size); }
void midl_user_free(void* block) { std::free(block); }

namespace Processor::Network {

namespace {

// The receiving thread's table; no value and no clean-up until a receive
// call stores one.
Common::ThreadLocalSlot& CallbackSlot() {
  static Common::ThreadLocalSlot slot(nullptr, nullptr);
  return slot;
}

// Reads NDR unsigned longs from a callback message, converting each in place
// from big-endian first when the sender's integers are big-endian.
class NdrReader {
 public:
  explicit NdrReader(const RPC_MESSAGE& message)
      : data_(static_cast<std::uint8_t*>(message.Buffer)),
        size_(data_ == nullptr ? 0 : message.BufferLength),
        // The high nibble of the first format byte: 0 big-endian, 1 little.
        big_endian_((message.DataRepresentation & 0xF0) == 0) {}

  bool ReadU32(std::uint32_t* value) {
    std::size_t aligned = (position_ + 3) & ~std::size_t{3};
    if (aligned > size_ || size_ - aligned < 4) return false;
    std::uint8_t* p = data_ + aligned;
    if (big_endian_) {
      std::swap(p[0], p[3]);
      std::swap(p[1], p[2]);
    }
    *value = platform::GetLe32(p);
    position_ = aligned + 4;
    return true;
  }
  // Bytes are never converted.
  const std::uint8_t* ReadBytes(std::size_t count) {
    if (size_ - position_ < count) return nullptr;
    const std::uint8_t* p = data_ + position_;
    position_ += count;
    return p;
  }
  std::size_t consumed() const { return position_; }

 private:
  std::uint8_t* data_;
  std::size_t size_;
  bool big_endian_;
  std::size_t position_ = 0;
};

RPC_STATUS Call(RPC_BINDING_HANDLE binding, unsigned int procedure, const std::uint8_t* body, std::size_t size) {
  RPC_MESSAGE message{};
  message.Handle = binding;
  message.ProcNum = procedure;
  message.RpcInterfaceInformation = const_cast<RPC_CLIENT_INTERFACE*>(&ServiceClientInterface());
  message.BufferLength = static_cast<unsigned int>(size);
  RPC_STATUS status = I_RpcGetBuffer(&message);
  if (status != RPC_S_OK) return status;
  if (size > 0) std::memcpy(message.Buffer, body, size);
  status = I_RpcSendReceive(&message);
  I_RpcFreeBuffer(&message);
  return status;
}

}  // namespace

const RPC_CLIENT_INTERFACE& ServiceClientInterface() {
  static RPC_DISPATCH_FUNCTION functions[] = {&ConnectedCallbackStub, &DataCallbackStub};
  static RPC_DISPATCH_TABLE table{2, functions};
  static const RPC_CLIENT_INTERFACE iface{
      sizeof(RPC_CLIENT_INTERFACE),
      {{0x5E83B1C7, 0x2FA4, 0x4D96, {0xB0, 0xE8, 0x91, 0xC3, 0xA7, 0xD5, 0x4F, 0x20}}, {1, 0}},
      {{0x8A885D04, 0x1CEB, 0x11C9, {0x9F, 0xE8, 0x08, 0x00, 0x2B, 0x10, 0x48, 0x60}}, {2, 0}},
      &table};
  return iface;
}

RPC_STATUS RpcReceive(RPC_BINDING_HANDLE binding) { return Call(binding, 0, nullptr, 0); }

RPC_STATUS RpcSend(RPC_BINDING_HANDLE binding, std::uint32_t connection_id, std::uint32_t size,
                   const std::uint8_t* block) {
  if (block == nullptr) return RPC_X_NULL_REF_POINTER;
  // The sizing pass allows 16 bytes for the three longs and their alignment;
  // the request carries only what is written.
  if (size > 0xFFFFFFFFu - 16) return RPC_S_INVALID_BOUND;
  std::uint8_t* body = static_cast<std::uint8_t*>(std::malloc(16 + std::size_t{size}));
  if (body == nullptr) return RPC_S_OUT_OF_MEMORY;
  platform::SetLe32(body, connection_id);
  platform::SetLe32(body + 4, size);
  platform::SetLe32(body + 8, size);  // the array's conformance
  if (size > 0) std::memcpy(body + 12, block, size);
  RPC_STATUS status = Call(binding, 1, body, 12 + std::size_t{size});
  std::free(body);
  return status;
}

RPC_STATUS ReceiveWithCallbacks(RPC_BINDING_HANDLE binding, const CallbackTable* table) {
  Common::ThreadLocalSlot& slot = CallbackSlot();
  slot.Set(const_cast<CallbackTable*>(table));
  RPC_STATUS status = RpcReceive(binding);
  slot.Set(nullptr);
  return status;
}

void DispatchConnected(std::uint32_t value) {
  auto* table = static_cast<const CallbackTable*>(CallbackSlot().Get());
  if (table != nullptr) table->OnConnected(value);
}

RPC_STATUS DispatchData(std::uint32_t connection_id, std::uint32_t size, std::uint8_t* block) {
  auto* table = static_cast<const CallbackTable*>(CallbackSlot().Get());
  if (table == nullptr) {
    // Nobody takes the block over; it must not be lost with the callback.
    midl_user_free(block);
    return RPC_S_OK;
  }
  return table->OnData(connection_id, size, block);
}

RPC_STATUS ConnectedCallbackStub(PRPC_MESSAGE message) {
  NdrReader reader(*message);
  std::uint32_t value = 0;
  if (!reader.ReadU32(&value)) return RPC_X_BAD_STUB_DATA;
  message->BufferLength = static_cast<unsigned int>(reader.consumed());
  DispatchConnected(value);
  return RPC_S_OK;
}

RPC_STATUS DataCallbackStub(PRPC_MESSAGE message) {
  NdrReader reader(*message);
  std::uint32_t connection_id = 0, size = 0, referent = 0;
  if (!reader.ReadU32(&connection_id) || !reader.ReadU32(&size) || !reader.ReadU32(&referent)) {
    return RPC_X_BAD_STUB_DATA;
  }
  std::uint8_t* block = nullptr;
  if (referent != 0) {
    std::uint32_t count = 0;
    // With bounds checking the array's count must be the size it is said to
    // have (an invalid bound, reported as bad stub data).
    if (!reader.ReadU32(&count) || count != size) return RPC_X_BAD_STUB_DATA;
    const std::uint8_t* bytes = reader.ReadBytes(count);
    if (bytes == nullptr) return RPC_X_BAD_STUB_DATA;
    block = static_cast<std::uint8_t*>(midl_user_allocate(count == 0 ? 1 : count));
    if (block == nullptr) return RPC_S_OUT_OF_MEMORY;
    if (count > 0) std::memcpy(block, bytes, count);
  }
  message->BufferLength = static_cast<unsigned int>(reader.consumed());
  return DispatchData(connection_id, size, block);
}

}  // namespace Processor::Network
