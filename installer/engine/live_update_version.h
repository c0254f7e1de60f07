// Product versions read from texts ("18.0.6036") and compared part by part.
//
//   auto installed = LiveUpdate::CreateVersion("17.5");
//   auto package = LiveUpdate::CreateVersion("18.0.6036");
//   if (LiveUpdate::CompareVersions(installed, package) < 0) ...  // older
//   bool newer = NorvaleInstaller::CompareVersionTexts(u"18.0.10", u"18.0.9");  // true
//
// A text is read as four decimal numbers separated by full stops, as the C
// run-time's "%d.%d.%d.%d" reads it: reading stops at the first part that
// does not match, the parts not read are 0, and what follows is ignored.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace LiveUpdate {

class Version {
 public:
  virtual std::int32_t Major() const = 0;
  virtual std::int32_t Minor() const = 0;
  virtual std::int32_t Build() const = 0;
  virtual std::int32_t Revision() const = 0;
  // The text the value was read from, unchanged.
  virtual std::string Text() const = 0;

 protected:
  // Versions are held by shared pointer, whose deleter destroys the
  // implementation.
  ~Version() = default;
};

class VersionImpl final : public Version {
 public:
  explicit VersionImpl(std::string text);
  std::int32_t Major() const override { return parts_[0]; }
  std::int32_t Minor() const override { return parts_[1]; }
  std::int32_t Build() const override { return parts_[2]; }
  std::int32_t Revision() const override { return parts_[3]; }
  std::string Text() const override { return text_; }

 private:
  std::int32_t parts_[4] = {0, 0, 0, 0};
  std::string text_;
};

std::shared_ptr<Version> CreateVersion(const std::string& text);

// -1, 0 or 1 as a is below, equal to or above b, part by part as signed
// numbers; a present version is above an absent one, two absent are equal.
int CompareVersions(const std::shared_ptr<Version>& a, const std::shared_ptr<Version>& b);

}  // namespace LiveUpdate

namespace NorvaleInstaller {

// True exactly when version text a is above b (each unit's low byte read).
bool CompareVersionTexts(const std::u16string& a, const std::u16string& b);

}  // namespace NorvaleInstaller
