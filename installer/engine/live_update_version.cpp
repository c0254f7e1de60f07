// Reading and comparing product versions.
#include "installer/engine/live_update_version.h"

#include <algorithm>
#include <climits>

#include "foundation/wide_string.h"

namespace LiveUpdate {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// One "%d" at *position: blanks, a sign, digits (at least one); false when
// there is no number there. A number beyond the range is cut to its end.
bool ReadNumber(const std::string& text, std::size_t* position, std::int32_t* value) {
  std::size_t i = *position;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::size_t digits = i;
  std::int64_t number = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    number = std::min<std::int64_t>(number * 10 + (text[i] - '0'), std::int64_t{INT_MAX} + 1);
  }
  if (i == digits) return false;
  number = negative ? -number : number;
  *value = static_cast<std::int32_t>(std::clamp<std::int64_t>(number, INT_MIN, INT_MAX));
  *position = i;
  return true;
}

}  // namespace

VersionImpl::VersionImpl(std::string text) : text_(std::move(text)) {
  std::size_t position = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (position >= text_.size() || text_[position] != '.') break;
      ++position;
    }
    if (!ReadNumber(text_, &position, &parts_[part])) break;
  }
}

std::shared_ptr<Version> CreateVersion(const std::string& text) { return std::make_shared<VersionImpl>(text); }

int CompareVersions(const std::shared_ptr<Version>& a, const std::shared_ptr<Version>& b) {
  if (a && !b) return 1;
  if (b && !a) return -1;
  if (!a) return 0;
  const std::int32_t left[] = {a->Major(), a->Minor(), a->Build(), a->Revision()};
  const std::int32_t right[] = {b->Major(), b->Minor(), b->Build(), b->Revision()};
  for (int i = 0; i < 4; ++i) {
    if (left[i] != right[i]) return left[i] < right[i] ? -1 : 1;
  }
  return 0;
}

}  // namespace LiveUpdate

namespace NorvaleInstaller {

bool CompareVersionTexts(const std::u16string& a, const std::u16string& b) {
  return LiveUpdate::CompareVersions(LiveUpdate::CreateVersion(Common::NarrowLowBytes(a)),
                                     LiveUpdate::CreateVersion(Common::NarrowLowBytes(b))) == 1;
}

}  // namespace NorvaleInstaller
