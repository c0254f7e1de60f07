// Reads XML-RPC documents with the library: the time per value of documents
// of empty values, flat and nested 199 deep, in text and binary XML; the
// memory a value costs; a long string that arrives in small pieces; and a
// response of 100,000 structs parsed and written against Python's
// xmlrpc.client.
//
//   bench_xmlrpc            10^3..10^6 values, a 10 MB binary document, an
//                           8 MiB string and 100,000 structs
//   bench_xmlrpc --smoke    10^3 and 10^4 values, a 256 KiB string and
//                           1,000 structs (CI)
//   bench_xmlrpc --help
//
// Times are wall-clock medians of several runs. Memory is the growth of the
// peak resident set (VmHWM) over one parse, each measured in a fresh process
// (this program started again, or Python) once the document is in memory
// and the peak has been reset to the present.
// The structs each hold one member, of the scalar types in turn, as a
// listing answers. A full run checks the targets: an empty value under 64
// bytes, a 10 MB binary document under 1 GB, and the response parsed in at
// most half Python's time with at most Python's peak memory; it exits 2 when
// one is missed, 1 when something was read wrong.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_args.h"
#include "xmlrpc/integer8.h"
#include "xmlrpc/method_response.h"
#include "xmlrpc/value.h"
#include "xmlrpc/value_parser.h"
#include "xmlrpc/value_parser_wb.h"

namespace {

namespace fsys = std::filesystem;

constexpr int kDeepArrays = 199;  // around each value: the deepest the readers take

enum class Form { Text, Binary };

const char* FormName(Form form) { return form == Form::Text ? "text" : "binary"; }

// A method response whose parameter holds `values` empty values inside
// `arrays` nested arrays.
std::string EmptyValues(Form form, std::size_t values, int arrays) {
  std::string doc;
  if (form == Form::Text) {
    doc.reserve(values * 8 + static_cast<std::size_t>(arrays) * 43 + 128);
    doc = "<?xml version=\"1.0\"?>\n<methodResponse><params><param>";
    for (int i = 0; i < arrays; ++i) doc += "<value><array><data>";
    for (std::size_t i = 0; i < values; ++i) doc += "<value/>";
    for (int i = 0; i < arrays; ++i) doc += "</data></array></value>";
    doc += "</param></params></methodResponse>\n";
  } else {
    // Header, methodResponse, params, param; value, array, data per array;
    // a value without content per value; END for each element opened.
    doc.reserve(values + static_cast<std::size_t>(arrays) * 6 + 16);
    doc.assign("\x01\x01\x6a\x00\x64\x62\x63", 7);
    for (int i = 0; i < arrays; ++i) doc += "\x45\x46\x47";
    doc.append(values, '\x05');
    for (int i = 0; i < arrays; ++i) doc += "\x01\x01\x01";
    doc += "\x01\x01\x01";
  }
  return doc;
}

ulxr::MethodResponse Read(Form form, const std::string& doc) {
  if (form == Form::Text) {
    ulxr::MethodResponseParser parser;
    parser.parse(doc.data(), doc.size(), true);
    return std::move(parser).getMethodResponse();
  }
  ulxr::MethodResponseParserWb parser;
  parser.parse(doc.data(), doc.size(), true);
  return std::move(parser).getMethodResponse();
}

// The values that are not arrays, however deep.
std::size_t Leaves(const ulxr::Value& value) {
  if (!value.isArray()) return 1;
  const ulxr::Array& array = value;
  std::size_t count = 0;
  for (std::size_t i = 0; i < array.size(); ++i) count += Leaves(array.getItem(i));
  return count;
}

double Median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

double SecondsOf(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Makes the peak resident set the present one, so that memory the process
// used and gave back before does not hide what comes next.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The process's peak resident set since the last reset, in KiB.
long PeakKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// What a measuring process printed on one line; empty when it failed.
std::string RunForLine(const std::string& command) {
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::string();
  std::string out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  if (::pclose(pipe) != 0) return std::string();
  return out;
}

std::string Self() { return fsys::read_symlink("/proc/self/exe").string(); }

// --- measuring processes -----------------------------------------------

// Prints the peak growth of one parse of empty values, and the values read.
int MeasureEmptyValues(Form form, std::size_t values, int arrays) {
  const std::string doc = EmptyValues(form, values, arrays);
  ResetPeak();
  const long base = PeakKib();
  const ulxr::MethodResponse response = Read(form, doc);
  const long peak = PeakKib();
  std::printf("%ld %zu\n", peak - base, Leaves(response.getResult()));
  return 0;
}

// Prints what bench_xmlrpc.py prints, for the library: the median parse
// seconds, the peak growth of the first parse, the median write seconds and
// the items read; then 1 when what it writes is the document it read, else 0.
int MeasureStructs(const char* path, int runs) {
  std::string doc(fsys::file_size(path), '\0');
  std::ifstream(path, std::ios::binary).read(doc.data(), static_cast<std::streamsize>(doc.size()));
  ResetPeak();
  const long base = PeakKib();
  long growth = 0;
  std::vector<double> parse_times;
  ulxr::MethodResponse response;
  for (int run = 0; run < runs; ++run) {
    response = ulxr::MethodResponse();
    parse_times.push_back(SecondsOf([&] { response = Read(Form::Text, doc); }));
    if (run == 0) growth = PeakKib() - base;
  }
  std::vector<double> write_times;
  std::string written;
  for (int run = 0; run < runs; ++run) write_times.push_back(SecondsOf([&] { written = response.getXml(); }));
  const ulxr::Array& items = response.getResult();
  std::printf("%.6f %ld %.6f %zu %d\n", Median(parse_times), growth, Median(write_times), items.size(),
              written == doc ? 1 : 0);
  return 0;
}

// --- the comparisons ------------------------------------------------------

struct Outcome {
  bool correct = true;
  bool targets_met = true;
};

void Check(const char* what, double value, double most, bool below, const char* unit, Outcome* outcome) {
  const bool met = below ? value < most : value <= most;
  std::printf("  %-44s %.3f%s (target %s %.2f%s) %s\n", what, value, unit, below ? "below" : "at most", most, unit,
              met ? "met" : "MISSED");
  if (!met) outcome->targets_met = false;
}

// Time per value for each size and shape in both forms.
void TimePerValue(const std::vector<std::size_t>& sizes, bool smoke, Outcome* outcome) {
  std::printf("reading empty values (ns per value, median)\n");
  std::printf("  %10s %14s %14s %14s %14s\n", "values", "text flat", "text deep", "binary flat", "binary deep");
  for (const std::size_t values : sizes) {
    const int runs = smoke ? 1 : values <= 10000 ? 21 : values <= 100000 ? 7 : 3;
    std::printf("  %10zu", values);
    for (const Form form : {Form::Text, Form::Binary}) {
      for (const int arrays : {1, kDeepArrays}) {
        const std::string doc = EmptyValues(form, values, arrays);
        std::vector<double> times;
        std::size_t read = 0;
        for (int run = 0; run < runs; ++run) {
          times.push_back(SecondsOf([&] { read = Leaves(Read(form, doc).getResult()); }));
        }
        if (read != values) {
          std::fprintf(stderr, "\n%s document of %zu values in %d arrays read %zu\n", FormName(form), values, arrays,
                       read);
          outcome->correct = false;
        }
        std::printf(" %14.1f", Median(times) * 1e9 / static_cast<double>(values));
      }
    }
    std::printf("\n");
  }
}

// Bytes per empty value, each parse in a process of its own.
void MemoryPerValue(std::size_t values, std::size_t large_values, bool smoke, Outcome* outcome) {
  std::printf("memory of empty values (peak growth of one parse)\n");
  struct Row {
    Form form;
    std::size_t values;
    int arrays;
  };
  std::vector<Row> rows;
  for (const Form form : {Form::Text, Form::Binary}) {
    for (const int arrays : {1, kDeepArrays}) rows.push_back({form, values, arrays});
  }
  rows.push_back({Form::Binary, large_values, kDeepArrays});
  double most_per_value = 0;
  double large_mib = 0;
  for (const Row& row : rows) {
    const std::string line = RunForLine(Self() + " --measure-empty " + FormName(row.form) + " " +
                                        std::to_string(row.values) + " " + std::to_string(row.arrays));
    long kib = -1;
    std::size_t read = 0;
    if (std::sscanf(line.c_str(), "%ld %zu", &kib, &read) != 2 || read != row.values) {
      std::fprintf(stderr, "measuring %s, %zu values, %d arrays: \"%s\"\n", FormName(row.form), row.values, row.arrays,
                   line.c_str());
      outcome->correct = false;
      continue;
    }
    const double per_value = static_cast<double>(kib) * 1024 / static_cast<double>(row.values);
    const double mib = static_cast<double>(kib) / 1024;
    std::printf("  %-7s %9zu values in %3d arrays (%8.1f KB document): %8.1f MiB, %6.1f bytes per value\n",
                FormName(row.form), row.values, row.arrays, static_cast<double>(EmptyValues(row.form, row.values, row.arrays).size()) / 1000,
                mib, per_value);
    if (row.values == values) most_per_value = std::max(most_per_value, per_value);
    if (row.values == large_values) large_mib = mib;
  }
  if (!smoke) {
    Check("bytes per empty value", most_per_value, 64, true, "", outcome);
    Check("the 10 MB binary document, MiB", large_mib, 1024, true, "", outcome);
  }
}

// One long string read in small pieces, as a network reader hands them
// over: each piece costs the same, wherever in the string it falls.
void LongStringInPieces(std::size_t length, bool smoke, Outcome* outcome) {
  constexpr std::size_t kPiece = 4096;
  const ulxr::MethodResponse response{ulxr::Value(ulxr::RpcString(std::string(length, 's')))};
  std::printf("a string of %zu bytes read in pieces of %zu bytes (ns per byte, median)\n", length, kPiece);
  for (const Form form : {Form::Text, Form::Binary}) {
    const std::string doc = form == Form::Text ? response.getXml() : response.getWbXml();
    std::vector<double> times;
    std::size_t read = 0;
    for (int run = 0; run < (smoke ? 1 : 5); ++run) {
      times.push_back(SecondsOf([&] {
        ulxr::MethodResponse back;
        const auto feed = [&](auto& parser) {
          for (std::size_t at = 0; at < doc.size(); at += kPiece) {
            const std::size_t n = std::min(kPiece, doc.size() - at);
            parser.parse(doc.data() + at, n, at + n == doc.size());
          }
          back = std::move(parser).getMethodResponse();
        };
        if (form == Form::Text) {
          ulxr::MethodResponseParser parser;
          feed(parser);
        } else {
          ulxr::MethodResponseParserWb parser;
          feed(parser);
        }
        read = static_cast<const ulxr::RpcString&>(back.getResult()).getString().size();
      }));
    }
    if (read != length) {
      std::fprintf(stderr, "the %s string read back with %zu bytes\n", FormName(form), read);
      outcome->correct = false;
    }
    std::printf("  %-7s %.3f\n", FormName(form), Median(times) * 1e9 / static_cast<double>(length));
  }
}

// One member per struct, of the scalar types in turn.
ulxr::MethodResponse Listing(int structs) {
  ulxr::Array items;
  for (int i = 0; i < structs; ++i) {
    ulxr::Struct entry;
    switch (i % 7) {
      case 0:
        entry.addMember("id", ulxr::Integer(i));
        break;
      case 1:
        entry.addMember("name", ulxr::RpcString("backup-" + std::to_string(i) + ".vkb"));
        break;
      case 2:
        entry.addMember("size", ulxr::Integer8(std::int64_t{i} * 1021));
        break;
      case 3:
        entry.addMember("ratio", ulxr::Double(i / 7.0));
        break;
      case 4:
        entry.addMember("done", ulxr::Boolean(i % 2 == 0));
        break;
      case 5:
        entry.addMember("when", ulxr::DateTime("20240131T08:15:00"));
        break;
      default:
        entry.addMember("digest", ulxr::Base64(std::string(reinterpret_cast<const char*>(&i), sizeof i) + "\xff\x01"));
        break;
    }
    items.addItem(std::move(entry));
  }
  return ulxr::MethodResponse(ulxr::Value(std::move(items)));
}

struct Side {
  double parse = 0;
  long peak_kib = 0;
  double write = 0;
  std::size_t items = 0;
  int same = 1;
};

bool ParseSide(const std::string& line, bool ours, Side* side) {
  if (ours) {
    return std::sscanf(line.c_str(), "%lf %ld %lf %zu %d", &side->parse, &side->peak_kib, &side->write, &side->items,
                       &side->same) == 5;
  }
  return std::sscanf(line.c_str(), "%lf %ld %lf %zu", &side->parse, &side->peak_kib, &side->write, &side->items) == 4;
}

void StructsAgainstPython(const fsys::path& work, int structs, int runs, bool smoke, Outcome* outcome) {
  const std::string doc = Listing(structs).getXml();
  const fsys::path path = work / "listing.xml";
  std::ofstream(path, std::ios::binary) << doc;
  std::printf("a response of %d structs (%.2f MiB of text XML), %d runs each\n", structs,
              static_cast<double>(doc.size()) / (1 << 20), runs);
  Side ours;
  Side python;
  const std::string ours_line = RunForLine(Self() + " --measure-structs " + path.string() + " " + std::to_string(runs));
  const std::string python_line =
      RunForLine(std::string(PYTHON3_PATH) + " " + XMLRPC_PYTHON_SIDE + " " + path.string() + " " + std::to_string(runs));
  if (!ParseSide(ours_line, true, &ours) || !ParseSide(python_line, false, &python) ||
      ours.items != static_cast<std::size_t>(structs) || python.items != static_cast<std::size_t>(structs) ||
      ours.same != 1) {
    std::fprintf(stderr, "the response was not read alike: ours \"%s\", Python \"%s\"\n", ours_line.c_str(),
                 python_line.c_str());
    outcome->correct = false;
    return;
  }
  std::printf("  parse: ours %.3f s, %.1f MiB peak growth; Python %.3f s, %.1f MiB\n", ours.parse,
              static_cast<double>(ours.peak_kib) / 1024, python.parse, static_cast<double>(python.peak_kib) / 1024);
  std::printf("  write: ours %.3f s, Python %.3f s (ratio %.3f)\n", ours.write, python.write, ours.write / python.write);
  const double time_ratio = ours.parse / python.parse;
  const double memory_ratio = static_cast<double>(ours.peak_kib) / static_cast<double>(std::max(python.peak_kib, 1L));
  if (smoke) {
    std::printf("  parse time ratio %.3f, peak memory ratio %.3f (targets not enforced)\n", time_ratio, memory_ratio);
    return;
  }
  Check("parse time, ours / Python", time_ratio, 0.5, false, "", outcome);
  Check("parse peak memory, ours / Python", memory_ratio, 1.0, false, "", outcome);
}

constexpr char kUsage[] =
    "usage: bench_xmlrpc [--smoke | --help]\n"
    "  Reads responses of 10^3 to 10^6 empty values, flat and 199 arrays deep,\n"
    "  in text and binary XML and prints the time per value; measures the\n"
    "  memory per value and of a 10 MB binary document; reads an 8 MiB string\n"
    "  in 4 KiB pieces; parses and writes a response of 100,000 structs\n"
    "  against Python's xmlrpc.client and prints the time and peak-memory\n"
    "  ratios against their targets.\n"
    "  --smoke  10^3 and 10^4 values, a 256 KiB string and 1,000 structs, one\n"
    "           run each; the targets are shown, not enforced\n"
    "  --help   this text\n";

}  // namespace

int main(int argc, char** argv) {
  // The measuring processes this program starts of itself.
  if (argc == 5 && std::strcmp(argv[1], "--measure-empty") == 0) {
    return MeasureEmptyValues(std::strcmp(argv[2], "text") == 0 ? Form::Text : Form::Binary,
                              std::strtoull(argv[3], nullptr, 10), std::atoi(argv[4]));
  }
  if (argc == 4 && std::strcmp(argv[1], "--measure-structs") == 0) return MeasureStructs(argv[2], std::atoi(argv[3]));

  const bool smoke = bench::ParseArgs(argc, argv, kUsage);
  std::random_device seed;
  const fsys::path work = fsys::temp_directory_path() / ("bench_xmlrpc-" + std::to_string(seed()));
  fsys::create_directories(work);
  Outcome outcome;
  const std::vector<std::size_t> sizes =
      smoke ? std::vector<std::size_t>{1000, 10000} : std::vector<std::size_t>{1000, 10000, 100000, 1000000};
  TimePerValue(sizes, smoke, &outcome);
  // Ten million values make a 10 MB binary document.
  MemoryPerValue(smoke ? 10000 : 1000000, smoke ? 100000 : 10000000, smoke, &outcome);
  LongStringInPieces(smoke ? 256 * 1024 : 8 * 1024 * 1024, smoke, &outcome);
  StructsAgainstPython(work, smoke ? 1000 : 100000, smoke ? 1 : 5, smoke, &outcome);
  std::error_code ignored;
  fsys::remove_all(work, ignored);
  if (!outcome.correct) return 1;
  return smoke || outcome.targets_met ? 0 : 2;
}
