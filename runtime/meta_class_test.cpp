// Metaclasses: queries by id, base interfaces, counts raised once, one
// metaclass per interface.
#include "runtime/meta_class.h"

#include <gtest/gtest.h>

#include "platform/testing/platform_test.h"

namespace Processor {
namespace {

// Builds a small family of interfaces around one counted object and checks how metaclasses find
// them by id, count references and visit bases. Hearer names Writer as its base, Plain stands
// apart, and Both implements the two branches, so it contains two separate Interface parts over
// one shared count. The fixture holds one count on the object. A test that receives an answer
// releases it through the answer's metaclass, which brings the count back to 1.
class Writer : public Interface {
 public:
  static constexpr std::uint32_t kInterfaceId = kSerializerInterfaceId;
  using BaseInterfaces = InterfaceList<>;
  MetaClass* GetMetaClass() override { return InterfaceMetaClass<Writer>::Instance(); }
};

// Deriving from Writer is not enough to be found by its id: the search follows BaseInterfaces, so
// the list has to name Writer as well.
class Hearer : public Writer {
 public:
  static constexpr std::uint32_t kInterfaceId = kListenerInterfaceId;
  using BaseInterfaces = InterfaceList<Writer>;
  MetaClass* GetMetaClass() override { return InterfaceMetaClass<Hearer>::Instance(); }
};

class Plain : public Interface {
 public:
  static constexpr std::uint32_t kInterfaceId = kBinderInterfaceId;
  using BaseInterfaces = InterfaceList<>;
  MetaClass* GetMetaClass() override { return InterfaceMetaClass<Plain>::Instance(); }
};

// Implements a listener-like interface and an unrelated one.
class Both : public Hearer, public Plain {
 public:
  // Searched depth first: Hearer, then its base Writer, then Plain. The first match ends the
  // search, so the count goes up once.
  InterfaceRef Query(std::uint32_t id) override { return QueryInterfaces<Hearer, Plain>(this, id); }
  // Overrides the function for both Interface parts, so a call through the Plain part answers
  // Hearer's metaclass too.
  MetaClass* GetMetaClass() override { return Hearer::GetMetaClass(); }
};

class MetaClassTest : public platform::testing::PlatformTest {
 protected:
  RefPtr<Both> object_ = RefPtr<Both>::Adopt(new Both);
  // A direct conversion to Interface would be ambiguous between the two branches, so it goes by
  // way of Hearer.
  Interface* AsHearer() { return static_cast<Hearer*>(object_.get()); }
};

TEST_F(MetaClassTest, QueryingForTheBaseIdAnswersTheObjectSeenAsTheBase) {
  MetaClass* hearer = InterfaceMetaClass<Hearer>::Instance();
  // The id is not Hearer's own, so the metaclass passes the question to Both::Query, which finds
  // Writer among Hearer's bases.
  InterfaceRef answer = hearer->Query(kSerializerInterfaceId, AsHearer());
  EXPECT_EQ(answer.object, static_cast<Interface*>(static_cast<Writer*>(object_.get())));
  EXPECT_EQ(answer.meta_class, InterfaceMetaClass<Writer>::Instance());
  EXPECT_EQ(answer.meta_class->GetId(), kSerializerInterfaceId);
  EXPECT_EQ(object_->CountForTesting(), 2);
  answer.meta_class->Release(answer.object);
  EXPECT_EQ(object_->CountForTesting(), 1);
}

TEST_F(MetaClassTest, QueriesAnswerByIdOrTheEmptyPair) {
  MetaClass* hearer = InterfaceMetaClass<Hearer>::Instance();
  struct Case {
    std::uint32_t id;
    bool exact;
    bool found;
    MetaClass* meta;
  } cases[] = {
      {kListenerInterfaceId, false, true, hearer},
      {kBinderInterfaceId, false, true, InterfaceMetaClass<Plain>::Instance()},
      {kConnectionInterfaceId, false, false, nullptr},
      {kListenerInterfaceId, true, true, hearer},
      {kSerializerInterfaceId, true, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.id << (c.exact ? " exact" : ""));
    // The two kinds differ for a base id: Query would find the serializer id through the object,
    // while QueryExact compares it with Hearer's id alone and answers empty.
    InterfaceRef answer = c.exact ? hearer->QueryExact(c.id, AsHearer()) : hearer->Query(c.id, AsHearer());
    EXPECT_EQ(static_cast<bool>(answer), c.found);
    EXPECT_EQ(answer.meta_class, c.meta);
    EXPECT_EQ(object_->CountForTesting(), c.found ? 2 : 1);
    // Puts the count back to 1, so that each case starts from the same state.
    if (answer) answer.meta_class->Release(answer.object);
  }
  EXPECT_FALSE(hearer->Query(kListenerInterfaceId, nullptr));
  EXPECT_EQ(hearer->Query(kListenerInterfaceId, nullptr).meta_class, nullptr);
}

TEST_F(MetaClassTest, CountOperationsReachTheOneCount) {
  MetaClass* plain = InterfaceMetaClass<Plain>::Instance();
  Interface* seen = static_cast<Plain*>(object_.get());
  // RefObject is a virtual base, so the path through Plain and the direct conversion end at the
  // same part and the same count.
  EXPECT_EQ(plain->ToObject(seen), static_cast<RefObject*>(object_.get()));
  EXPECT_EQ(plain->ToObjectConst(seen), plain->ToObject(seen));
  EXPECT_EQ(plain->ToObject(nullptr), nullptr);
  plain->AddRef(seen);
  EXPECT_TRUE(plain->TryAddRef(seen));
  // One count from the fixture, one from AddRef and one from TryAddRef.
  EXPECT_EQ(object_->CountForTesting(), 3);
  plain->Release(seen);
  plain->Release(seen);
  EXPECT_EQ(object_->CountForTesting(), 1);
  EXPECT_EQ(std::u16string(plain->GetName()), u"");
}

struct Recorder : MetaClass::BaseVisitor {
  bool Visit(Interface* object, MetaClass* meta_class) override {
    seen = object;
    meta = meta_class;
    return answer;
  }
  // What Visit returns; true ends the walk over the bases.
  bool answer = true;
  Interface* seen = nullptr;
  MetaClass* meta = nullptr;
};

TEST_F(MetaClassTest, OnlyAnInterfaceWithABaseVisitsOne) {
  Recorder recorder;
  EXPECT_TRUE(InterfaceMetaClass<Hearer>::Instance()->VisitBases(AsHearer(), recorder));
  EXPECT_EQ(recorder.seen, static_cast<Interface*>(static_cast<Writer*>(object_.get())));
  EXPECT_EQ(recorder.meta, InterfaceMetaClass<Writer>::Instance());
  recorder.answer = false;
  // After a false answer the walk would go on to the next base. Writer is the only one, so the
  // result is false.
  EXPECT_FALSE(InterfaceMetaClass<Hearer>::Instance()->VisitBases(AsHearer(), recorder));
  Recorder untouched;
  // With an empty base list there is nothing to visit: the result is false and the recorder keeps
  // its null fields.
  EXPECT_FALSE(InterfaceMetaClass<Plain>::Instance()->VisitBases(static_cast<Plain*>(object_.get()), untouched));
  EXPECT_EQ(untouched.meta, nullptr);
  EXPECT_EQ(object_->CountForTesting(), 1);
}

TEST_F(MetaClassTest, EachInterfaceHasOneMetaClassOnTheList) {
  MetaClass* hearer = object_->Hearer::GetMetaClass();
  EXPECT_EQ(hearer, InterfaceMetaClass<Hearer>::Instance());
  EXPECT_NE(hearer, InterfaceMetaClass<Writer>::Instance());
  bool listed = false;
  // The comparison binds tighter than the assignment, so once the metaclass is met the flag stays
  // true.
  for (MetaClass* meta = FirstMetaClass(); meta != nullptr; meta = meta->next()) listed |= meta == hearer;
  EXPECT_TRUE(listed);
}

}  // namespace
}  // namespace Processor
