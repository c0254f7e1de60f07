// The scheduler client's request blocks, as the stand-in service recorded
// them, read back by an independent decoder in Python.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/interop_test_util.h"
#include "platform/base/le.h"
#include "platform/base/utf.h"
#include "platform/testing/platform_test.h"
#include "product_stand_ins/scheduler_service.h"
#include "runtime/scheduled_tasks_api.h"

namespace {

class ScheduledTasksInteropTest : public platform::testing::PlatformTest {};

// The low half comes first, then the high half, both in decimal: id 0x0000000200000001 gives
// "1:2". The expected lines compare ids in this form.
std::string Id(std::uint64_t id) {
  return std::to_string(static_cast<std::uint32_t>(id)) + ":" + std::to_string(static_cast<std::uint32_t>(id >> 32));
}

TEST_F(ScheduledTasksInteropTest, RequestBlocksDecodeByTheirLayout) {
  const std::string journal = root() + "/scheduler_journal.txt";
  platform::product::SchedulerService service(journal);
  ASSERT_TRUE(service.listening());
  // Cyrillic, a CJK unit and a surrogate pair: every unit must arrive.
  const std::u16string guid = u"{\u0416\u4E2D-\U0001F600-7E24}";
  const std::string guid_utf8 = platform::ToUtf8(guid);
  std::uint64_t id = 0;
  {
    scheduled_tasks_api* client = scheduled_tasks_api::Create();
    std::vector<std::uint8_t> body(base_scheduled_tasks_api::kBodySize);
    // The body starts at block offset 16, so body offset 2264 is block offset 2280. The vector
    // starts zeroed, so the 12 units written here are followed by a zero.
    for (std::size_t i = 0; i < guid.size(); ++i) platform::SetLe16(&body[2264 + 2 * i], guid[i]);
    // The id is still 0, so 0x31 takes the place of its high half; the journal line for op=0
    // therefore reads id=0:49.
    ASSERT_EQ(0u, client->CreateTask(&id, body.data(), 0x31, nullptr));
    std::uint64_t found = 0;
    ASSERT_EQ(0u, client->ReadTaskByGuid(&found, body.data(), guid.c_str(), nullptr, false, nullptr));
    EXPECT_EQ(id, found);
    std::uint64_t result = 0;
    ASSERT_EQ(0u, client->ReadTask(static_cast<std::uint32_t>(id), static_cast<std::uint32_t>(id >> 32), &result, 6,
                                   nullptr));
    // Only the low half, 12, is passed. The high half expected below is that of the task read
    // before, carried over in the client's block.
    ASSERT_EQ(0u, client->SessionTaskRequest(12, 345, false, nullptr, nullptr));
    ASSERT_EQ(0u, client->DeleteTask(static_cast<std::uint32_t>(id), static_cast<std::uint32_t>(id >> 32), nullptr));
    // The task is gone by now, yet the request still reaches the service and gets a journal line
    // of its own, with status=15000.
    EXPECT_EQ(15000u, client->DeleteTask(static_cast<std::uint32_t>(id), static_cast<std::uint32_t>(id >> 32),
                                         nullptr));
    client->Release();
  }
  // The service is still alive here, so each line must already be in the file once its call has
  // returned.
  std::ifstream in(journal);
  std::stringstream text;
  text << in.rdbuf();

  const std::string head = "c4e7a912-5b3d-4f86-a0c2-7d19e6b4f385 1.0 proc=0 ";
  const std::string pid = std::to_string(::getpid());
  // Lines stand in call order. The first, op=70, comes from Create itself, and size=3372 is the
  // 16-byte head plus the body.
  std::vector<std::string> expected = {
      head + "op=70 size=16 format=4 session=1 pid=" + pid + " status=0",
      head + "op=0 size=3372 format=4 id=0:49 guid=" + guid_utf8 + " status=0",
      head + "op=19 size=3372 format=4 id=0:0 guid=" + guid_utf8 + " status=0",
      head + "op=73 size=28 format=4 result=0:6 task=" + Id(id) + " status=0",
      head + "op=4 size=3372 format=4 id=12:" + std::to_string(static_cast<std::uint32_t>(id >> 32)) +
          " session=1 parameter=345 status=0",
      head + "op=1 size=3372 format=4 id=" + Id(id) + " status=0",
      head + "op=1 size=3372 format=4 id=" + Id(id) + " status=15000",
  };
  EXPECT_EQ(expected, interop::Lines(interop::RunChecker("scheduler_block_check.py", "", text.str())));
}

}  // namespace
