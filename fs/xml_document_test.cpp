// The XML reader: binary forms from bytes worked out by hand, the text
// subset's rules, refusals of hostile input, and the element helpers.
#include "fs/xml_document.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/base/utf.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Checks the reader and the element tree by loading small inputs built in place and comparing the
// resulting tree as one string. B and S make bytes from numbers and text, operator+ joins them,
// Load runs the reader and keeps its result with the stop position, and Picture flattens the tree
// for comparison. Many tests are tables of cases, with SCOPED_TRACE naming the row that failed.
// The element tests at the end build or change trees directly, without the reader or with it only
// as a starting point.
Bytes B(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}
Bytes S(const std::string& text) { return Bytes(text.begin(), text.end()); }
// The left side is taken by value, so a chain such as header + B(...) + S(...) grows a copy and
// leaves the shared header constants as they are.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Owns the document along with the outcome, so the tree can be examined after a failed load, and a
// test can free it early through doc.reset().
struct Loaded {
  bool ok;
  int line, column;
  std::unique_ptr<xml_document> doc;
};

Loaded Load(const Bytes& bytes) {
  Loaded l{false, 0, 0, std::make_unique<xml_document>()};
  l.ok = l.doc->LoadBytes(bytes.data(), bytes.size(), &l.line, &l.column);
  return l;
}
Loaded Load(const std::string& text) { return Load(S(text)); }

// A compact picture of a tree: name, attributes, then texts and children in
// their mixed order.
std::string Picture(const xml_element* e) {
  // A load that fails before any element has begun leaves no root, so null has a picture of its
  // own.
  if (e == nullptr) return "null";
  std::string out(e->name());
  for (const xml_attribute& a : e->attributes()) out += " " + std::string(a.name()) + "=" + platform::ToUtf8(a.value());
  out += "(";
  for (std::size_t i = 0; i < e->texts().size(); ++i) {
    out += "'" + platform::ToUtf8(e->texts()[i]) + "'";
    // There is one text more than there are children, so the last text has no child after it.
    // <a>x<b/>y</a> becomes a('x'b('')'y').
    if (i < e->children().size()) out += Picture(e->children()[i]);
  }
  return out + ")";
}

// Copies names and values into a map so that the attributes of two elements can be compared by
// content; xml_attribute itself has no comparison.
std::map<std::string, std::u16string> Attributes(const xml_element& e) {
  std::map<std::string, std::u16string> out;
  for (const xml_attribute& a : e.attributes()) out.emplace(a.name(), a.value());
  return out;
}

// Both headers are six bytes long: four letters, the version and a final 1. The element's own
// bytes start right after.
const Bytes kOldHeader = S("BXML") + B({1, 1});
const Bytes kNewHeader = S("BXML") + B({2, 1});

TEST(XmlBinaryTest, WorkedExampleGivesTheSameTreeInBothForms) {
  // Old form, byte by byte: id 0 and length 8 introduce "resource", then 0 attributes, content
  // count 2 (one child, so two texts) and an empty text 0. The child has id 1, length 6, one
  // attribute with id 2 and value length 1, content count 1 and a text of length 1. The last 0 is
  // the text after the child.
  Bytes old_form = kOldHeader + B({0x00, 0x08}) + S("resource") + B({0x00, 0x02, 0x00, 0x01, 0x06}) + S("string") +
                   B({0x01, 0x02, 0x04}) + S("name") + B({0x01}) + S("a") + B({0x01, 0x01}) + S("x") + B({0x00});
  // New form: there are no counts; a 0 ends the attributes and another 0 ends the children, so ids
  // start at 1. Value and text lengths are doubled to leave the low bit free, so 0x02 in front of
  // "a" and "x" means one byte. The three final zeros end the children of "string", give the empty
  // text after it and end the children of "resource".
  Bytes new_form = kNewHeader + B({0x01, 0x08}) + S("resource") + B({0x00, 0x00, 0x02, 0x06}) + S("string") +
                   B({0x03, 0x04}) + S("name") + B({0x02}) + S("a") + B({0x00, 0x02}) + S("x") +
                   B({0x00, 0x00, 0x00});
  for (const Bytes* bytes : {&old_form, &new_form}) {
    SCOPED_TRACE(bytes == &old_form ? "old form" : "new form");
    Loaded l = Load(*bytes);
    EXPECT_TRUE(l.ok);
    EXPECT_EQ(Picture(l.doc->root()), "resource(''string name=a('x')'')");
    const xml_element* s = l.doc->root()->FindChild("string");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->parent(), l.doc->root());
    EXPECT_EQ(s->GetAttribute("name", u"?"), u"a");
  }
}

// The rows cover what the worked example leaves out. An id carries its name only the first time:
// in the first row child c is 0x01 0x01 'c' at first and plain 0x01 the second time. Elements and
// attributes share one id table. In the new form an odd length marks the other kind: 0x03 'v'
// still gives the value v, while 0x05 'z' 'z' is two bytes of raw content that leave no text.
TEST(XmlBinaryTest, HandMadeDocumentsLoad) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* picture;
  } cases[] = {
      {"old: a name defined once and used again",
       kOldHeader + B({0x00, 0x01, 'r', 0x00, 0x03, 0x00}) + B({0x01, 0x01, 'c', 0x00, 0x01, 0x00}) + B({0x00}) +
           B({0x01, 0x00, 0x01, 0x00}) + B({0x01, 'z'}),
       "r(''c('')''c('')'z')"},
      {"old: attribute names shared with elements, two attributes",
       kOldHeader + B({0x05, 0x01, 'e', 0x02, 0x05, 0x00, 0x06, 0x01, 'w', 0x01, 'v', 0x01, 0x00}),
       "e e= w=v('')"},
      {"old: a text longer than one varuint byte",
       kOldHeader + B({0x00, 0x01, 't', 0x00, 0x01, 0x82, 0x01}) + S(std::string(130, 'x')),
       nullptr},
      {"new: non-ASCII attribute value and text",
       kNewHeader + B({0x05, 0x01, 'e', 0x07, 0x01, 'k', 0x0A, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0x00, 0x04, 0xC3, 0xBC,
                       0x00}),
       "e k=\xC3\xA9\xE2\x82\xAC('\xC3\xBC')"},
      {"new: three levels of children",
       kNewHeader + B({0x01, 0x01, 'a', 0x00, 0x00, 0x02, 0x01, 'b', 0x00, 0x00, 0x03, 0x01, 'c', 0x00, 0x00, 0x00,
                       0x00, 0x00, 0x00, 0x00}),
       "a(''b(''c('')'')'')"},
      {"new: the kind bit of an attribute value is ignored, raw content is skipped",
       kNewHeader + B({0x01, 0x01, 'a', 0x02, 0x01, 'k', 0x03, 'v', 0x00, 0x05, 'z', 'z', 0x00}), "a k=v('')"},
      {"new: ids need not be consecutive, the same name under two ids",
       kNewHeader + B({0x09, 0x01, 'a', 0x00, 0x02, 'p', 0x7F, 0x01, 'a', 0x00, 0x00, 0x00, 0x02, 'q', 0x09, 0x00,
                       0x00, 0x00, 0x00, 0x00}),
       "a('p'a('')'q'a('')'')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loaded l = Load(c.bytes);
    EXPECT_TRUE(l.ok);
    // The one row without a picture has a text of 130 units, compared directly. Its length bytes
    // 0x82 0x01 read as 2 + 1 * 128.
    if (c.picture != nullptr) {
      EXPECT_EQ(Picture(l.doc->root()), c.picture);
    } else {
      ASSERT_NE(l.doc->root(), nullptr);
      EXPECT_EQ(l.doc->root()->texts()[0], std::u16string(130, u'x'));
    }
  }
}

// Appends in place, so that the deep documents below can repeat a few bytes up to 100000 times
// cheaply.
void Append(Bytes* bytes, std::initializer_list<int> values, std::size_t times = 1) {
  for (std::size_t i = 0; i < times; ++i) {
    for (int v : values) bytes->push_back(static_cast<std::uint8_t>(v));
  }
}

// Needs a depth of at least 1, as depth - 1 would wrap around at 0. For depth 2 the parts are the
// root's start, one child's start, that child's end with the text after it, and the root's end.
Bytes DeepNewForm(std::size_t depth) {
  Bytes bytes = kNewHeader + B({0x01, 0x01, 'n', 0x00, 0x00});
  Append(&bytes, {0x01, 0x00, 0x00}, depth - 1);  // each child: name, no attributes, empty text
  Append(&bytes, {0x00, 0x00}, depth - 1);        // end of its children, the text after it
  Append(&bytes, {0x00});
  return bytes;
}

// Needs a depth of at least 2: the root and the innermost element are written separately, and
// depth - 2 elements go between them. Depth 3 gives the root, one middle element, the innermost
// one and two closing texts.
Bytes DeepOldForm(std::size_t depth) {
  Bytes bytes = kOldHeader + B({0x00, 0x01, 'n', 0x00, 0x02, 0x00});
  Append(&bytes, {0x00, 0x00, 0x02, 0x00}, depth - 2);  // one child each
  Append(&bytes, {0x00, 0x00, 0x01, 0x00});             // the innermost, no child
  Append(&bytes, {0x00}, depth - 1);                    // the text after each child
  return bytes;
}

// Several rows sit just past a limit. In 80 80 80 80 10 the fifth group sets bit 32, the first one
// that does not fit, whereas FF FF FF FF 0F is a valid 32-bit number that fails only as a length
// beyond the input. Content count 0 is refused because an element has at least one text. C0 80 is
// an overlong form of U+0000, which UTF-8 does not allow.
TEST(XmlBinaryTest, HostileInputIsRefusedNeverACrash) {
  struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"version 3", S("BXML") + B({3, 1, 0x00, 0x01, 'r', 0x00, 0x01, 0x00})},
      {"header only", S("BXML")},
      {"a varuint of six bytes", kOldHeader + B({0x80, 0x80, 0x80, 0x80, 0x80, 0x00})},
      // A name length of 1 in six bytes, then a whole element after it.
      {"old form, a six-byte length before a complete element",
       kOldHeader + B({0x00, 0x81, 0x80, 0x80, 0x80, 0x80, 0x00, 'r', 0x00, 0x01, 0x00})},
      {"new form, a six-byte length before a complete element",
       kNewHeader + B({0x01, 0x81, 0x80, 0x80, 0x80, 0x80, 0x00, 'r', 0x00, 0x00, 0x00})},
      {"a varuint beyond 32 bits", kNewHeader + B({0x80, 0x80, 0x80, 0x80, 0x10})},
      {"a name longer than the input", kOldHeader + B({0x00, 0x08}) + S("res")},
      {"a text longer than the input", kNewHeader + B({0x01, 0x01, 'r', 0x00, 0x7E, 'a'})},
      {"a huge length", kNewHeader + B({0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F})},
      {"old form, content count 0", kOldHeader + B({0x00, 0x01, 'r', 0x00, 0x00})},
      {"new form, root id 0", kNewHeader + B({0x00})},
      {"new form, cut short", kNewHeader + B({0x01, 0x01, 'r', 0x00, 0x00, 0x02, 0x01})},
      {"invalid UTF-8 in a text", kNewHeader + B({0x01, 0x01, 'r', 0x00, 0x04, 0xC0, 0x80, 0x00})},
      {"new form nested too deep", DeepNewForm(kMaxXmlDepth + 1)},
      {"old form nested too deep", DeepOldForm(kMaxXmlDepth + 1)},
      {"new form nested very deep", DeepNewForm(100000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Load(c.bytes).ok);
  }
  // An unknown version must also build nothing, although a complete old-form element follows the
  // header.
  EXPECT_EQ(Load(S("BXML") + B({3, 1, 0x00, 0x01, 'r', 0x00, 0x01, 0x00})).doc->root(), nullptr);
  // The limit itself is still accepted and counts the root, so 256 nested elements load and 257 do
  // not.
  EXPECT_TRUE(Load(DeepNewForm(kMaxXmlDepth)).ok);
  EXPECT_TRUE(Load(DeepOldForm(kMaxXmlDepth)).ok);
  // The six-byte rows with the length in one byte: only the length was wrong.
  EXPECT_TRUE(Load(kOldHeader + B({0x00, 0x01, 'r', 0x00, 0x01, 0x00})).ok);
  EXPECT_TRUE(Load(kNewHeader + B({0x01, 0x01, 'r', 0x00, 0x00, 0x00})).ok);
}

// A run of blanks becomes one blank, written only when a token or child follows it; before the
// first content of an element and before its end tag it is dropped. So <r><b/>\n<c/></r> keeps a
// blank between the children, while <r>\n  <b/>\n</r> keeps none. CDATA keeps its blanks, with
// \r\n turned into \n, and xml:space="preserve" also holds for child elements.
TEST(XmlTextTest, ContentFollowsTheReadersRules) {
  struct Case {
    const char* text;
    bool ok;
    const char* picture;
  } cases[] = {
      {"<a> x  y </a>", true, "a('x y')"},
      {"<r><b/>\n<c/></r>", true, "r(''b('')' 'c('')'')"},
      {"<r><b></b>\n<c/></r>", true, "r(''b('')' 'c('')'')"},
      {"<r>\n  <b/>\n</r>", true, "r(''b('')'')"},
      {"<a>&lt;b&gt;</a>", true, "a('<b>')"},
      {"<a>&quot;&apos;&amp;&#65;&#x42;</a>", true, "a('\"'&AB')"},
      {"<a>&#x1F600;</a>", true, "a('\xF0\x9F\x98\x80')"},
      {"<a>&nbsp;</a>", false, nullptr},
      {"<a>&#0;</a>", false, nullptr},
      {"<a>&#xD800;</a>", false, nullptr},
      {"<a xml:space=\"preserve\">  x  </a>", true, "a xml:space=preserve('  x  ')"},
      {"<a xml:space=\"preserve\"><b>  x  </b></a>", true, "a xml:space=preserve(''b('  x  ')'')"},
      {"<a>  x  </a>", true, "a('x')"},
      {"<a k=\"1\" k=\"2\"/>", false, nullptr},
      {"<a k=' one \t two\n '/>", true, "a k=one two('')"},
      {"<a k=\"&lt;&#x41;\"/>", true, "a k=<A('')"},
      {"<a k=\"<\"/>", false, nullptr},
      {"<a k=v/>", false, nullptr},
      {"<a></b>", false, nullptr},
      {"<a><b></a>", false, nullptr},
      {"<a>x<![CDATA[ <b> &\r\n ]]>y</a>", true, "a('x <b> &\n y')"},
      {"<a>x <![CDATA[c]]></a>", true, "a('x c')"},
      {"<?xml version=\"1.0\"?>\n<!DOCTYPE a SYSTEM \"a.dtd\">\n<!-- c --><a>1<!-- 2 -->3<?pi x?></a>\n<!-- end -->",
       true, "a('13')"},
      {"<!DOCTYPE a [<!ENTITY e \"x\">]><a/>", false, nullptr},
      {"\xEF\xBB\xBF<a>\xC3\xA9</a>", true, "a('\xC3\xA9')"},
      {"<a>\xC0\x80</a>", false, nullptr},
      {"<a>\xED\xA0\x80</a>", false, nullptr},
      {"<a>\xEF\xBF\xBE</a>", false, nullptr},
      {"<a>\xE2\x82</a>", false, nullptr},
      {"<a>\x01</a>", false, nullptr},
      {"text<a/>", false, nullptr},
      {"", false, nullptr},
      {"<a><!-- open", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Loaded l = Load(std::string(c.text));
    EXPECT_EQ(l.ok, c.ok);
    // Rows expected to fail have no picture, so only the refusal is checked for them.
    if (c.picture != nullptr) {
      EXPECT_EQ(Picture(l.doc->root()), c.picture);
    }
  }
}

TEST(XmlTextTest, ContentAfterTheRootFailsButKeepsTheRoot) {
  for (const char* text : {"<a><b/></a><c/>", "<a><b/></a>tail"}) {
    SCOPED_TRACE(text);
    Loaded l = Load(std::string(text));
    EXPECT_FALSE(l.ok);
    // The root was complete before the stray content, so both inputs leave the same tree behind.
    EXPECT_EQ(Picture(l.doc->root()), "a(''b('')'')");
  }
  // A byte-order mark in front makes "BXML" plain text.
  Loaded bom = Load(S("\xEF\xBB\xBF") + kNewHeader + B({0x01, 0x01, 'r', 0x00, 0x00, 0x00}));
  EXPECT_FALSE(bom.ok);
  // The letters then stand as text outside any element, so reading stops before a root exists.
  EXPECT_EQ(bom.doc->root(), nullptr);
}

// A document that goes wrong keeps what was read before the fault: every
// element begun, every attribute and text token read whole.
TEST(XmlTextTest, AFaultKeepsWhatWasReadBeforeIt) {
  struct Case {
    const char* text;
    const char* picture;
  } cases[] = {
      {"<r>a<b k='1'>c&bad;</b></r>", "r('a'b k=1('c')'')"},
      {"<r>x <b/> y &#0;</r>", "r('x 'b('')' y')"},  // the failing token and its blank are not kept
      {"<r> one <a/> two\xC0</r>", "r('one 'a('')'')"},
      {"<r><b k='1' j='2' k='3' i='4'/></r>", "r(''b j=2 k=1('')'')"},
      {"<r>t<a><b>u</a></r>", "r('t'a(''b('u')'')'')"},
      {"<r><a x='1'>text", "r(''a x=1('text')'')"},
      {"<r>x<![CDATA[y]]>z<a v='&lt;' w='\x01'/></r>", "r('xyz'a v=<('')'')"},
      {"<r><a/><b z='1' y='2'><c>deep</c> tail &amp; more", "r(''a('')''b y=2 z=1(''c('deep')' tail & more')'')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Loaded l = Load(std::string(c.text));
    EXPECT_FALSE(l.ok);
    // Elements still open at the fault are already linked to their parents, so they show up as if
    // closed: <r><a x='1'>text gives r(''a x=1('text')''). A text token cut by a bad byte is lost
    // whole, as "two" is in the third row.
    EXPECT_EQ(Picture(l.doc->root()), c.picture);
  }
}

// Attributes come out in name order however many there are, and a name
// given twice fails the element wherever the second one comes.
TEST(XmlTextTest, AttributesAreInNameOrderAndARepeatedNameFails) {
  EXPECT_EQ(Picture(Load(std::string("<a z='1' b='2' m='3'/>")).doc->root()), "a b=2 m=3 z=1('')");
  // None of these counts is a multiple of 7, so i * 7 % count yields each number below count once,
  // in shuffled order. Names are thus distinct but do not arrive sorted.
  for (int count : {3, 16, 17, 40}) {
    SCOPED_TRACE(count);
    std::string tag = "<a";
    std::map<std::string, std::string> sorted;
    for (int i = count - 1; i >= 0; --i) {
      const std::string name = "k" + std::to_string(i * 7 % count);
      tag += " " + name + "='" + std::to_string(i) + "'";
      // std::map orders strings byte by byte, as the element must: k10 comes before k2.
      sorted.emplace(name, std::to_string(i));
    }
    std::string picture = "a";
    for (const auto& [name, value] : sorted) picture += " " + name + "=" + value;
    picture += "('')";
    Loaded whole = Load(tag + "/>");
    EXPECT_TRUE(whole.ok);
    EXPECT_EQ(Picture(whole.doc->root()), picture);
    // The last name again: the first value stays and the element fails there.
    const std::string again = " k" + std::to_string(0) + "='again'";
    Loaded repeated = Load(tag + again + " z='after'/>");
    EXPECT_FALSE(repeated.ok);
    // The column is the one after the closing quote of the repeated attribute. For count 3 the tag
    // has 23 characters and the repeat 11, so 35 is expected. The z attribute behind it is not
    // read and must be missing from the picture.
    EXPECT_EQ(repeated.column, static_cast<int>(tag.size() + again.size()) + 1);
    EXPECT_EQ(Picture(repeated.doc->root()), picture);
  }
}

TEST(XmlTextTest, NestingDeeperThanTheLimitIsRefused) {
  auto nested = [](std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "<n>";
    for (std::size_t i = 0; i < depth; ++i) text += "</n>";
    return text;
  };
  EXPECT_TRUE(Load(nested(kMaxXmlDepth)).ok);
  EXPECT_FALSE(Load(nested(kMaxXmlDepth + 1)).ok);
  EXPECT_FALSE(Load(nested(100000)).ok);
}

TEST(XmlTextTest, ReportsWhereReadingStopped) {
  Loaded l = Load(std::string("<a>\n\t&bad;</a>"));
  EXPECT_FALSE(l.ok);
  EXPECT_EQ(l.line, 2);
  EXPECT_EQ(l.column, 10);  // the tab moves to column 8, "&" is the 9th
  Loaded fine = Load(std::string("<a>\n</a>"));
  EXPECT_TRUE(fine.ok);
  EXPECT_EQ(fine.line, 2);
  EXPECT_EQ(fine.column, 5);
}

// A minus sign negates modulo 2^32, so -1 gives 0xFFFFFFFF. Overflow is decided on the digits
// before the sign counts: -4294967296 gives 0xFFFFFFFF, not 0. Reading stops at the first
// non-digit, and a value without digits gives 0.
TEST(XmlElementTest, AttributeNumbersReadLikeStrtoulIn32Bits) {
  struct Case {
    const char16_t* value;
    std::uint32_t number;
  } cases[] = {
      {u"42", 42},          {u" \t7", 7},         {u"+5", 5},
      {u"-1", 0xFFFFFFFFu}, {u"-2", 0xFFFFFFFEu}, {u"4294967295", 0xFFFFFFFFu},
      {u"4294967296", 0xFFFFFFFFu}, {u"99999999999", 0xFFFFFFFFu}, {u"-4294967296", 0xFFFFFFFFu},
      {u"12abc", 12},       {u"abc", 0},          {u"", 0},
      {u"\u0131\u0132", 12},  // each unit cut to its low byte: "12"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.value));
    // Each row needs a new element, because AddAttribute keeps the first value of a name. The
    // fallback 77 must not appear here, not even for an empty value, since the attribute is
    // present.
    xml_element e("e");
    e.AddAttribute("n", c.value);
    EXPECT_EQ(e.GetAttributeNumber("n", 77), c.number);
  }
  xml_element e("e");
  EXPECT_EQ(e.GetAttributeNumber("absent", 77), 77u);
  EXPECT_EQ(e.GetAttribute("absent", u"dflt"), u"dflt");
}

TEST(XmlElementTest, ChildrenTextsAndBase64Bytes) {
  xml_element root("root");
  EXPECT_TRUE(root.HasName("root"));
  EXPECT_FALSE(root.HasName("Root"));
  root.AppendText(u"t0");
  xml_element* last = root.AppendChild("last");
  root.AppendText(u"t1");
  // Text 0 stays in front: the new child becomes child 0 and its empty text becomes text 1,
  // between "first" and "last". The pointer to "last" stays good although its index moves from 0
  // to 1.
  root.AddChild(0, std::make_unique<xml_element>("first"));
  EXPECT_EQ(Picture(&root), "root('t0'first('')''last('')'t1')");
  EXPECT_EQ(root.FindChild("last"), last);
  EXPECT_EQ(root.children()[0]->parent(), &root);
  EXPECT_EQ(root.FindChild("none"), nullptr);

  xml_element data("data");
  // The line feed inside the Base64 is skipped, so this decodes like aGVsbG8=. Padding followed by
  // more data, as in a=b below, is refused.
  data.AppendText(u"aGVs\nbG8=");
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(data.DecodeBase64Bytes(&bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "hello");
  xml_element bad("bad");
  bad.AppendText(u"a=b");
  EXPECT_FALSE(bad.DecodeBase64Bytes(&bytes));
}

TEST(XmlElementTest, CloneCopiesTheWholeSubtreeWithItsOwnParents) {
  xml_element root("root");
  root.AddAttribute("a", u"1");
  root.AppendText(u"t0");
  xml_element* child = root.AppendChild("child");
  child->AppendText(u"inner");
  child->AppendChild("leaf");
  root.AppendText(u"t1");
  std::unique_ptr<xml_element> copy = root.Clone();
  // Pictures show content only, so the parent links and the separateness of the elements are
  // checked on their own below.
  EXPECT_EQ(Picture(copy.get()), Picture(&root));
  EXPECT_EQ(copy->parent(), nullptr);
  EXPECT_EQ(Attributes(*copy), Attributes(root));
  xml_element* copied_child = copy->children()[0];
  EXPECT_NE(copied_child, child);
  EXPECT_EQ(copied_child->parent(), copy.get());
  EXPECT_EQ(copied_child->children()[0]->parent(), copied_child);
  // The copy is independent of the original.
  child->SetText(0, u"changed");
  EXPECT_EQ(copied_child->texts()[0], u"inner");
}

TEST(XmlElementTest, RemovingAChildJoinsItsTextsAndDropsOneMeetingBlank) {
  struct Case {
    const char16_t* before;
    const char16_t* after;
    bool first;  // the child is the first one
    const char16_t* joined;
  };
  const Case cases[] = {
      {u"a ", u" b", false, u"a b"},  // two blanks meet: one goes
      {u"a ", u"", false, u"a"},     // nothing after it: the trailing blank goes too
      {u"a", u" b", false, u"a b"},
      {u"a ", u"b", false, u"a b"},
      {u"", u" b", true, u"b"},      // an empty first text loses the blank after it
      {u"", u" b", false, u" b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.before) + "|" + platform::ToUtf8(c.after));
    xml_element root("root");
    // AppendText adds to the last text. With "zero" in place the text before the removed child is
    // text 1, without it text 0, and that decides whether a leading blank survives: "" and " b"
    // join to "b" at the start but to " b" after another child.
    if (!c.first) {
      root.AppendChild("zero");
    }
    root.AppendText(c.before);
    xml_element* gone = root.AppendChild("gone");
    root.AppendText(c.after);
    // The removed child's index is also the index of the joined text, and the number of children
    // left over.
    std::size_t index = c.first ? 0 : 1;
    std::unique_ptr<xml_element> removed = root.RemoveChild(gone);
    ASSERT_EQ(removed.get(), gone);
    EXPECT_EQ(removed->parent(), nullptr);
    ASSERT_EQ(root.children().size(), index);
    ASSERT_EQ(root.texts().size(), index + 1);
    EXPECT_EQ(root.texts()[index], std::u16string(c.joined));
  }
  xml_element root("root");
  xml_element stranger("stranger");
  // An element that is not a child here yields null, and the caller's object is not taken over.
  EXPECT_EQ(root.RemoveChild(&stranger), nullptr);
}

// A child taken out of a tree keeps what it holds after the tree is gone,
// and brings it into the tree it is added to; pointers into the subtree
// stay good all the way.
TEST(XmlElementTest, ASubtreeKeepsWhatItHoldsFromTreeToTree) {
  Loaded l = Load(std::string("<r a='1'>x<c k='v' j='w'>in<g n='1'>deep</g>out</c>y</r>"));
  ASSERT_TRUE(l.ok);
  xml_element* c = l.doc->root()->FindChild("c");
  ASSERT_NE(c, nullptr);
  xml_element* g = c->FindChild("g");
  // c and g must remain the same objects throughout, so the test keeps using these two pointers
  // after each move.
  std::unique_ptr<xml_element> removed = l.doc->root()->RemoveChild(c);
  ASSERT_EQ(removed.get(), c);
  EXPECT_EQ(Picture(l.doc->root()), "r a=1('xy')");
  // Frees the tree the subtree came from. The names, values and texts read next must therefore no
  // longer live in that tree's store.
  l.doc.reset();
  EXPECT_EQ(Picture(c), "c j=w k=v('in'g n=1('deep')'out')");
  EXPECT_EQ(g->parent(), c);
  // Changing and adding content must also work while the subtree stands on its own, and the
  // changes must travel with it into the next tree.
  g->SetText(0, u"changed");
  EXPECT_TRUE(c->AddAttribute("a", u"2"));

  auto other = std::make_unique<xml_element>("other");
  other->AppendText(u"t");
  other->AddChild(5, std::move(removed));  // past the last text: at the end
  EXPECT_EQ(Picture(other.get()), "other('t'c a=2 j=w k=v('in'g n=1('changed')'out')'')");
  EXPECT_EQ(other->FindChild("c"), c);
  EXPECT_EQ(c->parent(), other.get());
  // Grows the tree two levels below the added child, so new content is made through an element
  // that came from elsewhere. The copy is examined only after its source is gone, which shows that
  // it shares nothing with it.
  g->AppendChild("h")->AppendText(u"more");
  std::unique_ptr<xml_element> copy = other->Clone();
  other.reset();
  EXPECT_EQ(Picture(copy.get()), "other('t'c a=2 j=w k=v('in'g n=1('changed'h('more')'')'out')'')");
}

// Trees made by hand have no depth limit: one far deeper than any stack
// holds frames for is copied and freed.
TEST(XmlElementTest, AVeryDeepTreeIsCopiedAndFreed) {
  // Far above kMaxXmlDepth, which binds only the readers. Clone and the destructor must therefore
  // work without a call per level.
  constexpr int kDepth = 300000;
  auto root = std::make_unique<xml_element>("n");
  xml_element* at = root.get();
  for (int i = 0; i < kDepth; ++i) at = at->AppendChild("n");
  at->AppendText(u"bottom");
  std::unique_ptr<xml_element> copy = root->Clone();
  root.reset();
  const xml_element* down = copy.get();
  int depth = 0;
  // Walks down in a loop rather than through Picture, which calls itself for each level. There are
  // kDepth + 1 elements, so kDepth steps lead to the innermost one.
  for (; !down->children().empty(); ++depth) down = down->children()[0];
  EXPECT_EQ(depth, kDepth);
  EXPECT_EQ(down->texts()[0], u"bottom");
}

}  // namespace
