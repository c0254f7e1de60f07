// Status texts of the scheduler service and the errors made of its statuses.
#include "runtime/scheduler_status_error.h"

#include "foundation/message_catalogue.h"

namespace {

// Turns a numeric scheduler status into its catalogue text or into a Common::Error. Both routes
// look the status up in one fixed table through FindRow, so a status has a text of its own exactly
// when it has a code of its own. The SchedulerStatusError constructor settles status 0 as the
// empty error before any lookup and leaves other values to ErrorForStatus.
constexpr std::uint32_t kModule = 0x00090000;
constexpr std::uint32_t kStatusOffset = 2000;

struct StatusRow {
  std::uint32_t status;
  Common::TextId text;
};

// The statuses the service documents.
constexpr StatusRow kStatusRows[] = {
    {2, Common::TextId::SchedulerStatus2},
    {5, Common::TextId::SchedulerStatus5},
    {8, Common::TextId::SchedulerStatus8},
    {24, Common::TextId::SchedulerStatus24},
    {50, Common::TextId::SchedulerStatus50},
    {59, Common::TextId::SchedulerStatus59},
    {87, Common::TextId::SchedulerStatus87},
    {126, Common::TextId::SchedulerStatus126},
    {127, Common::TextId::SchedulerStatus127},
    {259, Common::TextId::SchedulerStatus259},
    {1008, Common::TextId::SchedulerStatus1008},
    {1053, Common::TextId::SchedulerStatus1053},
    {1060, Common::TextId::SchedulerStatus1060},
    {1223, Common::TextId::SchedulerStatus1223},
    {1225, Common::TextId::SchedulerStatus1225},
    {1314, Common::TextId::SchedulerStatus1314},
    {1317, Common::TextId::SchedulerStatus1317},
    {1326, Common::TextId::SchedulerStatus1326},
    {15000, Common::TextId::SchedulerStatus15000},
    {15001, Common::TextId::SchedulerStatus15001},
    {15002, Common::TextId::SchedulerStatus15002},
    {15003, Common::TextId::SchedulerStatus15003},
    {15004, Common::TextId::SchedulerStatus15004},
    {15005, Common::TextId::SchedulerStatus15005},
    {15006, Common::TextId::SchedulerStatus15006},
    {15007, Common::TextId::SchedulerStatus15007},
    {15008, Common::TextId::SchedulerStatus15008},
    {15010, Common::TextId::SchedulerStatus15010},
    {15011, Common::TextId::SchedulerStatus15011},
    {15012, Common::TextId::SchedulerStatus15012},
    {15013, Common::TextId::SchedulerStatus15013},
    {15014, Common::TextId::SchedulerStatus15014},
    {15015, Common::TextId::SchedulerStatus15015},
    {15016, Common::TextId::SchedulerStatus15016},
    {15017, Common::TextId::SchedulerStatus15017},
    {15018, Common::TextId::SchedulerStatus15018},
};

// A linear scan, so the order of the rows does not matter. The pointer refers to the constant
// table and stays valid for the whole run.
const StatusRow* FindRow(std::uint32_t status) {
  for (const StatusRow& row : kStatusRows) {
    if (row.status == status) return &row;
  }
  return nullptr;
}

}  // namespace

const char16_t* SchedulerStatusText(std::uint32_t status) {
  const StatusRow* row = FindRow(status);
  return row == nullptr ? nullptr : Common::CatalogueText(row->text);
}

SchedulerStatusError::SchedulerStatusError(std::uint32_t status)
    : Common::Error(status == 0 ? Common::Error() : ErrorForStatus(0x09E5D09F7DA87D19, status)) {}

// Status 0 has no row, so a direct call with 0 yields the unknown-status error; only the
// constructor treats it as success.
Common::Error SchedulerStatusError::ErrorForStatus(Common::LineTag tag, std::uint32_t status) {
  if (const StatusRow* row = FindRow(status)) {
    // The OR works as an addition because status plus offset stays below 0x10000: 5 gives 2005, or
    // 0x7D5, hence 0x000907D5. A row of 63535 or more would collide with the unknown-status code
    // or spill into the module bits.
    return Common::Error(tag, kModule | (status + kStatusOffset), Common::CatalogueText(row->text));
  }
  Common::Error error(tag, kSchedulerErrorUnknownStatus, Common::CatalogueText(Common::TextId::SchedulingError));
  // The cast keeps all 32 bits, so a status above 0x7FFFFFFF is recorded as a negative number.
  error.AddWin32Cause(static_cast<std::int32_t>(status));
  return error;
}
