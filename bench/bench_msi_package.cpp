// Opens generated installation packages through our package object and reads
// every row it exposes, against msiinfo export of the same tables, in one run.
//
//   bench_msi_package            packages of 1,000, 5,000 and 20,000 files
//   bench_msi_package --smoke    one package of 40 files (CI)
//   bench_msi_package --help
//
// Each package is made with msibuild from generated tables: as many files as
// components, one feature per 25 files in nested trees, one directory per 100
// files, a registry component (whose file is not its key path) every 50
// components, 40 properties, custom actions, two upgrade rows and one
// embedded cabinet stream. Our side opens the package read-only and walks the
// properties, the feature trees with their components, key paths,
// directories and file lists, the File table, the media, the custom actions
// and the upgrades; theirs is one `msiinfo export` per table. Each side is
// timed as the best of three runs. Printed: both times and their ratio per
// size, then the ratio at 5,000 files and the growth of our time from 5,000
// to 20,000 files against their targets (at most 1.5 and 5). A full run that
// misses a target, or a walk that finds the wrong number of rows, exits 1.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_args.h"
#include "msi/core/table_descriptions.h"
#include "msi/tables/msi_cab.h"
#include "msi/tables/msi_component.h"
#include "msi/tables/msi_custom_action.h"
#include "msi/tables/msi_directory.h"
#include "msi/tables/msi_feature.h"
#include "msi/tables/msi_file.h"
#include "msi/tables/msi_major_upgrade.h"
#include "msi/tables/msi_package.h"
#include "msi/tables/msi_property.h"
#include "platform/base/utf.h"
#include "platform/win32/kernel/paths.h"
#include "startup/startup_list.h"

namespace {

namespace fsys = std::filesystem;

constexpr double kRatioTarget = 1.5;
constexpr double kGrowthTarget = 5.0;
constexpr int kRuns = 3;

// The tables msiinfo exports: those our walk reads.
const char* const kTables[] = {"Property", "Directory", "Feature",      "FeatureComponents", "Component", "File",
                               "MsiFileHash", "Media", "CustomAction", "Upgrade",           "Registry"};

struct Shape {
  int files;
  int features;
  int directories;
  int registry_every;
};

Shape ShapeOf(int files) {
  return {files, std::max(2, files / 25), std::max(2, files / 100), 50};
}

std::string Number(int n) { return std::to_string(n); }

// A GUID text made from a number, braced and in upper case.
std::string Guid(int kind, int n) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-0000-4000-8000-%012X}", static_cast<unsigned>(kind), static_cast<unsigned>(n));
  return text;
}

void WriteFile(const fsys::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// One .idt file: the column names, their types, the table's name and keys,
// then the rows, every line tab-separated.
class Idt {
 public:
  Idt(const std::string& names, const std::string& types, const std::string& keys)
      : text_(names + "\n" + types + "\n" + keys + "\n") {}
  void Row(const std::vector<std::string>& fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) text_ += (i == 0 ? "" : "\t") + fields[i];
    text_ += "\n";
  }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

int Run(const std::string& command) { return std::system(command.c_str()); }

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// Makes <folder>/package.msi of the shape with msibuild; false when msibuild fails.
bool MakePackage(const fsys::path& folder, const Shape& shape) {
  fsys::create_directories(folder);
  std::vector<std::pair<std::string, Idt>> tables;

  Idt property("Property\tValue", "s72\tl0", "Property\tProperty");
  property.Row({"ProductName", "Bench product"});
  property.Row({"ProductLanguage", "1033"});
  property.Row({"UpgradeCode", Guid(1, 1)});
  for (int i = 3; i < 40; ++i) property.Row({"BENCH_PROPERTY_" + Number(i), "value " + Number(i)});
  tables.emplace_back("Property", property);

  Idt directory("Directory\tDirectory_Parent\tDefaultDir", "s72\tS72\tl255", "Directory\tDirectory");
  directory.Row({"TARGETDIR", "", "SourceDir"});
  directory.Row({"ProgramFilesFolder", "TARGETDIR", "."});
  directory.Row({"INSTALLDIR", "ProgramFilesFolder", "BENCH~1|Bench product"});
  for (int d = 0; d < shape.directories; ++d) {
    std::string parent = d == 0 ? "INSTALLDIR" : "DIR" + Number((d - 1) / 3);
    std::string name = d % 4 == 0 ? "SUB" + Number(d) + "|Sub folder " + Number(d) + ":Src" + Number(d)
                                  : "SUB" + Number(d) + "|Sub folder " + Number(d);
    directory.Row({"DIR" + Number(d), parent, name});
  }
  tables.emplace_back("Directory", directory);

  // Eight top-level features; every other one hangs three to a parent.
  Idt feature("Feature\tFeature_Parent\tTitle\tDescription\tDisplay\tLevel\tDirectory_\tAttributes",
              "s38\tS38\tL64\tL255\tI2\ti2\tS72\ti2", "Feature\tFeature");
  const int top = std::min(8, shape.features);
  for (int f = 0; f < shape.features; ++f) {
    std::string parent = f < top ? "" : "FEAT" + Number((f - top) / 3);
    feature.Row({"FEAT" + Number(f), parent, "Feature " + Number(f), "The feature number " + Number(f),
                 Number(2 * f + 1), "3", "DIR" + Number(f % shape.directories), "0"});
  }
  tables.emplace_back("Feature", feature);

  Idt component("Component\tComponentId\tDirectory_\tAttributes\tCondition\tKeyPath", "s72\tS38\ts72\ti2\tS255\tS72",
                "Component\tComponent");
  Idt links("Feature_\tComponent_", "s38\ts72", "FeatureComponents\tFeature_\tComponent_");
  Idt file("File\tComponent_\tFileName\tFileSize\tVersion\tLanguage\tAttributes\tSequence",
           "s72\ts72\tl255\ti4\tS72\tS20\tI2\ti2", "File\tFile");
  Idt hash("File_\tOptions\tHashPart1\tHashPart2\tHashPart3\tHashPart4", "s72\ti2\ti4\ti4\ti4\ti4",
           "MsiFileHash\tFile_");
  Idt registry("Registry\tRoot\tKey\tName\tValue\tComponent_", "s72\ti2\tl255\tL255\tL0\ts72", "Registry\tRegistry");
  for (int c = 0; c < shape.files; ++c) {
    const std::string key = "COMP" + Number(c);
    const bool by_registry = c % shape.registry_every == shape.registry_every - 1;
    const std::string key_path = by_registry ? "REG" + Number(c) : "FILE" + Number(c);
    component.Row({key, Guid(2, c), "DIR" + Number(c % shape.directories), by_registry ? "4" : "0", "", key_path});
    links.Row({"FEAT" + Number(c % shape.features), key});
    if (by_registry) {
      registry.Row({"REG" + Number(c), "2", "Software\\Bench\\" + Number(c), "Installed", "#1", key});
    }
    const bool versioned = c % 2 == 1;
    file.Row({"FILE" + Number(c), key, "F" + Number(c) + ".TXT|File number " + Number(c) + ".txt",
              Number(1000 + c), versioned ? "1.2.3." + Number(c % 100) : "", "1033", "512", Number(c + 1)});
    if (!versioned) hash.Row({"FILE" + Number(c), "0", Number(c), Number(-c), Number(c * 7), Number(c * 13)});
  }
  tables.emplace_back("Component", component);
  tables.emplace_back("FeatureComponents", links);
  tables.emplace_back("File", file);
  tables.emplace_back("MsiFileHash", hash);
  tables.emplace_back("Registry", registry);

  Idt media("DiskId\tLastSequence\tDiskPrompt\tCabinet\tVolumeLabel\tSource", "i2\ti2\tL64\tS255\tS32\tS72",
            "Media\tDiskId");
  media.Row({"1", Number(shape.files), "Disk 1", "#data.cab", "", ""});
  tables.emplace_back("Media", media);

  Idt action("Action\tType\tSource\tTarget", "s72\ti2\tS72\tS255", "CustomAction\tAction");
  for (int a = 0; a < 10; ++a) action.Row({"Action" + Number(a), "51", "BENCH_PROPERTY_" + Number(a + 3), "[INSTALLDIR]"});
  tables.emplace_back("CustomAction", action);

  Idt upgrade("UpgradeCode\tVersionMin\tVersionMax\tLanguage\tAttributes\tRemove\tActionProperty",
              "s38\tS20\tS20\tS255\ti4\tS255\ts72", "Upgrade\tUpgradeCode\tVersionMin\tVersionMax\tLanguage\tAttributes");
  upgrade.Row({Guid(1, 1), "1.0.0", "2.0.0", "", "256", "", "OLDERFOUND"});
  upgrade.Row({Guid(1, 1), "2.0.0", "", "", "2", "", "NEWERFOUND"});
  tables.emplace_back("Upgrade", upgrade);

  std::string command = "cd " + Quoted(folder.string()) + " && " + MSIBUILD_PATH + " package.msi";
  for (const auto& [name, idt] : tables) {
    WriteFile(folder / (name + ".idt"), idt.Text());
    command += " -i " + name + ".idt";
  }
  // The cabinet's bytes are never read on this path; a stream of them is enough.
  std::string cabinet = "MSCF";
  cabinet.resize(4096, '\0');
  WriteFile(folder / "data.cab", cabinet);
  command += " -a data.cab data.cab -s 'Bench package' 'Bench maker' 'Intel;1033' " + Guid(3, shape.files);
  return Run(command + " >/dev/null 2>&1") == 0;
}

struct Counts {
  long properties = 0;
  long features = 0;
  long feature_components = 0;
  long key_paths = 0;
  long component_files = 0;
  long directories = 0;
  long files = 0;
  long hashes = 0;
  long media = 0;
  long actions = 0;
  long upgrades = 0;
};

// A sink the optimiser cannot see through, so every value read is used.
volatile std::size_t g_sink = 0;
void Use(const std::u16string& text) { g_sink = g_sink + text.size(); }

void WalkFeature(Msi::IMsiFeature& feature, Counts& counts) {
  ++counts.features;
  Use(feature.Title());
  Use(feature.Description());
  Use(feature.Display());
  Use(feature.Level());
  if (Msi::MsiDirectory* directory = feature.Directory()) Use(directory->TargetPath());
  for (auto it = feature.Components(); it->IsValid(); it->Next()) {
    Msi::IMsiComponent* component = it->Current();
    if (component == nullptr) continue;
    ++counts.feature_components;
    Use(component->ComponentId());
    Use(component->Condition());
    g_sink = g_sink + static_cast<std::size_t>(component->Attributes());
    if (Msi::MsiDirectory* directory = component->Directory()) {
      ++counts.directories;
      Use(directory->TargetPath());
      Use(directory->SourcePath());
    }
    if (auto* files = dynamic_cast<Msi::IMsiFileComponent*>(component)) {
      if (Msi::MsiFile* key_path = files->KeyPath()) {
        ++counts.key_paths;
        Use(key_path->LongName());
      }
    } else if (auto* values = dynamic_cast<Msi::IMsiRegistryComponent*>(component)) {
      if (values->KeyPath() != nullptr) ++counts.key_paths;
    }
    for (auto file = component->Files(); file->IsValid(); file->Next()) {
      if (Msi::IMsiFile* f = file->Current()) {
        ++counts.component_files;
        Use(f->File());
      }
    }
  }
  for (auto child = feature.Features(); child->IsValid(); child->Next()) {
    if (Msi::IMsiFeature* f = child->Current()) WalkFeature(*f, counts);
  }
}

Counts WalkOurs(const std::u16string& path) {
  Counts counts;
  auto package = Msi::MsiPackage::Create(path, true);
  for (const std::u16string& name : package->PropertyKeys()) {
    if (Msi::IMsiProperty* property = package->FindProperty(name, false)) {
      ++counts.properties;
      Use(property->Value());
    }
  }
  for (auto it = package->Features(); it->IsValid(); it->Next()) {
    if (Msi::IMsiFeature* feature = it->Current()) WalkFeature(*feature, counts);
  }
  for (auto it = package->Files(); it->IsValid(); it->Next()) {
    Msi::IMsiFile* file = it->Current();
    if (file == nullptr) continue;
    ++counts.files;
    Use(file->LongName());
    Use(file->ShortName());
    Use(file->Version());
    Use(file->Language());
    Use(file->Sequence());
    g_sink = g_sink + static_cast<std::size_t>(file->FileSize()) + file->Attributes();
    std::u16string part;
    if (file->GetHash(&part, nullptr, nullptr, nullptr)) ++counts.hashes;
    if (Msi::IMsiComponent* component = file->Component()) Use(component->Component());
    Use(file->SourcePath());
  }
  for (const std::u16string& key : package->MediaKeys()) {
    if (Msi::MsiCab* cab = package->GetCab(key)) {
      ++counts.media;
      Use(cab->Name());
    }
  }
  for (auto it = package->CustomActions(); it->IsValid(); it->Next()) {
    if (it->Current() != nullptr) ++counts.actions;
  }
  for (auto it = package->MajorUpgrades(); it->IsValid(); it->Next()) {
    if (it->Current() != nullptr) ++counts.upgrades;
  }
  return counts;
}

bool CountsMatch(const Counts& c, const Shape& shape) {
  const long files = shape.files;
  const long by_registry = files / shape.registry_every;
  const long versioned = files / 2;
  bool ok = c.properties == 40 && c.features == shape.features && c.feature_components == files &&
            c.key_paths == files && c.component_files == files && c.directories == files && c.files == files &&
            c.hashes == files - versioned && c.media == 1 && c.actions == 10 && c.upgrades == 2;
  if (!ok) {
    std::fprintf(stderr,
                 "rows read: %ld properties, %ld features, %ld feature components, %ld key paths (%ld of them "
                 "registry rows), %ld component files, %ld directories, %ld files, %ld hashes, %ld media, "
                 "%ld actions, %ld upgrades\n",
                 c.properties, c.features, c.feature_components, c.key_paths, by_registry, c.component_files,
                 c.directories, c.files, c.hashes, c.media, c.actions, c.upgrades);
  }
  return ok;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double BestOf(const std::function<bool()>& run, bool* ok) {
  double best = 0;
  for (int i = 0; i < kRuns; ++i) {
    auto start = std::chrono::steady_clock::now();
    if (!run()) *ok = false;
    double took = Seconds(start);
    if (i == 0 || took < best) best = took;
  }
  return best;
}

struct Result {
  int files;
  double ours;
  double theirs;
};

constexpr char kUsage[] =
               "usage: bench_msi_package [--smoke | --help]\n"
               "  Opens generated packages of 1000, 5000 and 20000 files through the MSI package\n"
               "  and reads every row it exposes, against msiinfo export of the same tables.\n"
               "  --smoke  one package of 40 files, no targets checked\n"
               "  --help   this text\n";

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = bench::ParseArgs(argc, argv, kUsage);
  Common::RunStartupList({Msi::TableDescriptionsStartupStep()});
  const std::vector<int> sizes = smoke ? std::vector<int>{40} : std::vector<int>{1000, 5000, 20000};
  std::random_device seed;
  const fsys::path work = fsys::temp_directory_path() / ("bench_msi_package-" + std::to_string(seed()));
  int status = 0;
  std::vector<Result> results;
  for (int files : sizes) {
    const Shape shape = ShapeOf(files);
    const fsys::path folder = work / ("p" + std::to_string(files));
    if (!MakePackage(folder, shape)) {
      std::fprintf(stderr, "msibuild failed for %d files\n", files);
      status = 1;
      break;
    }
    const std::string host = (folder / "package.msi").string();
    const std::u16string path = platform::HostToWindowsPath(host);
    bool ok = true;
    const double ours = BestOf(
        [&] {
          try {
            return CountsMatch(WalkOurs(path), shape);
          } catch (const Common::Error& e) {
            std::fprintf(stderr, "reading the package failed: code %u\n", e.GetCode());
            return false;
          }
        },
        &ok);
    const double theirs = BestOf(
        [&] {
          bool exported = true;
          for (const char* table : kTables) {
            exported = Run(std::string(MSIINFO_PATH) + " export " + Quoted(host) + " " + table + " >/dev/null") == 0 &&
                       exported;
          }
          return exported;
        },
        &ok);
    if (!ok) {
      std::fprintf(stderr, "%d files: a read failed\n", files);
      status = 1;
      break;
    }
    std::printf("%6d files, %4d features: ours %.3f s, msiinfo export %.3f s, ratio %.2f\n", files, shape.features,
                ours, theirs, ours / theirs);
    results.push_back({files, ours, theirs});
  }
  if (status == 0 && !smoke) {
    auto at = [&](int files) {
      return *std::find_if(results.begin(), results.end(), [&](const Result& r) { return r.files == files; });
    };
    const double ratio = at(5000).ours / at(5000).theirs;
    const double growth = at(20000).ours / at(5000).ours;
    const bool ratio_ok = ratio <= kRatioTarget;
    const bool growth_ok = growth <= kGrowthTarget;
    std::printf("ratio at 5000 files %.2f (target at most %.1f): %s\n", ratio, kRatioTarget, ratio_ok ? "met" : "missed");
    std::printf("growth from 5000 to 20000 files %.2f (target at most %.1f): %s\n", growth, kGrowthTarget,
                growth_ok ? "met" : "missed");
    if (!ratio_ok || !growth_ok) status = 1;
  }
  std::error_code ignored;
  fsys::remove_all(work, ignored);
  return status;
}
