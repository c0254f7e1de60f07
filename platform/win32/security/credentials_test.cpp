/*
 * Runs the credential calls against a real store file under the test's root. Most checks go
 * through three fixture helpers: one writes a record, one reads a secret back as text, one lists
 * target names, and the two readers turn a failure into a marker string so that a single
 * comparison covers both outcomes. Records handed out by the calls are copied first and freed
 * afterwards, since their strings and blob lie in the freed block. Beyond round trips, the tests
 * pin error codes, filter matching, the store's file mode and the marshaled text form.
 */
#include "platform/win32/security/credentials.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/utf.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"

namespace {

class CredentialsTest : public platform::testing::PlatformTest {
 protected:
  // Writes a generic credential with the given target and secret.
  BOOL Write(const char16_t* target, const std::string& secret, DWORD type = CRED_TYPE_GENERIC,
             const char16_t* user = nullptr, DWORD flags = 0) {
    // Zeroed so that the members not set below, such as the comment, alias and attributes, go in
    // as null or 0.
    CREDENTIALW c{};
    c.Type = type;
    c.TargetName = const_cast<LPWSTR>(target);
    c.UserName = const_cast<LPWSTR>(user);
    // The size alone bounds the blob: no terminator is counted, and a zero byte inside the secret
    // is kept.
    c.CredentialBlobSize = static_cast<DWORD>(secret.size());
    c.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(secret.data()));
    c.Persist = CRED_PERSIST_LOCAL_MACHINE;
    return CredWriteW(&c, flags);
  }
  // Gives the stored secret, or "(error N)" with the last error, so a test can compare failures as
  // text: "(error 1168)" is ERROR_NOT_FOUND and "(error 5)" is ERROR_ACCESS_DENIED.
  std::string Secret(const char16_t* target, DWORD type = CRED_TYPE_GENERIC) {
    PCREDENTIALW c = nullptr;
    if (!CredReadW(target, type, 0, &c)) return "(error " + std::to_string(GetLastError()) + ")";
    // The copy must come before CredFree, because the blob is part of the block being freed.
    std::string secret(reinterpret_cast<const char*>(c->CredentialBlob), c->CredentialBlobSize);
    CredFree(c);
    return secret;
  }
  // Lists target names in the order the call returns them. A failure gives the single entry
  // "(error)", which keeps it apart from an empty list, and the caller can still ask GetLastError
  // for the reason.
  std::vector<std::u16string> Targets(const char16_t* filter, DWORD flags = 0) {
    DWORD count = 0;
    PCREDENTIALW* list = nullptr;
    std::vector<std::u16string> out;
    if (!CredEnumerateW(filter, flags, &count, &list)) return {u"(error)"};
    for (DWORD i = 0; i < count; ++i) out.push_back(list[i]->TargetName);
    // One call frees the array and the records it points to, as they share one block.
    CredFree(list);
    return out;
  }
};

TEST_F(CredentialsTest, AWrittenCredentialReadsBackWholeAndIsReplacedByTargetAndType) {
  WCHAR target[] = u"Vaultkeep:Zürich-Server";
  WCHAR comment[] = u"Sicherung über SFTP";
  WCHAR user[] = u"jörg";
  WCHAR keyword[] = u"port";
  BYTE value[] = {0x16, 0x00};
  CREDENTIAL_ATTRIBUTEW attribute{keyword, 0, sizeof value, value};
  // The zero in the middle and the 0xFF at the end would be lost or changed if the blob were
  // handled as a C string or as UTF-8 text.
  BYTE secret[] = {'p', 0, 'w', 0xFF};
  CREDENTIALW c{};
  c.Type = CRED_TYPE_GENERIC;
  c.TargetName = target;
  c.Comment = comment;
  c.UserName = user;
  c.CredentialBlobSize = sizeof secret;
  c.CredentialBlob = secret;
  c.Persist = CRED_PERSIST_ENTERPRISE;
  c.AttributeCount = 1;
  c.Attributes = &attribute;
  ASSERT_TRUE(CredWriteW(&c, 0));

  PCREDENTIALW read = nullptr;
  // Asked for in another case, "Ü" aside, yet the next check expects the name spelled as it was
  // written.
  ASSERT_TRUE(CredReadW(u"VAULTKEEP:zürich-server", CRED_TYPE_GENERIC, 0, &read)) << GetLastError();
  EXPECT_EQ(std::u16string(read->TargetName), target);
  EXPECT_EQ(std::u16string(read->Comment), comment);
  EXPECT_EQ(std::u16string(read->UserName), user);
  EXPECT_EQ(read->TargetAlias, nullptr);
  EXPECT_EQ(read->Persist, CRED_PERSIST_ENTERPRISE);
  // The record went in with a zero time, so a value here comes from the write itself. The high
  // word counts steps of 2^32 times 100 ns, about 429 seconds since 1601, and is therefore nonzero
  // for any present-day clock.
  EXPECT_NE(read->LastWritten.dwHighDateTime, 0u);
  ASSERT_EQ(read->CredentialBlobSize, sizeof secret);
  // The explicit length 4 is needed: built from the literal alone, the expected string would end
  // after "p".
  EXPECT_EQ(std::string(reinterpret_cast<char*>(read->CredentialBlob), 4), std::string("p\0w\xFF", 4));
  ASSERT_EQ(read->AttributeCount, 1u);
  EXPECT_EQ(std::u16string(read->Attributes[0].Keyword), keyword);
  ASSERT_EQ(read->Attributes[0].ValueSize, 2u);
  EXPECT_EQ(read->Attributes[0].Value[0], 0x16);
  CredFree(read);

  // Same target and type: replaced; another type is another credential.
  ASSERT_TRUE(Write(target, "second"));
  // The user name is required here, since a domain type without one fails with ERROR_BAD_USERNAME.
  ASSERT_TRUE(Write(target, "domain", CRED_TYPE_DOMAIN_VISIBLE_PASSWORD, u"jörg"));
  EXPECT_EQ(Secret(target), "second");
  EXPECT_EQ(Secret(target, CRED_TYPE_DOMAIN_VISIBLE_PASSWORD), "domain");
  // Preserving the blob keeps the stored secret.
  ASSERT_TRUE(Write(target, "ignored", CRED_TYPE_GENERIC, nullptr, CRED_PRESERVE_CREDENTIAL_BLOB));
  // The write before succeeded, but its blob "ignored" was dropped in favour of the stored one.
  EXPECT_EQ(Secret(target), "second");

  ASSERT_TRUE(CredDeleteW(target, CRED_TYPE_GENERIC, 0));
  EXPECT_EQ(Secret(target), "(error 1168)");
  EXPECT_FALSE(CredDeleteW(target, CRED_TYPE_GENERIC, 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
  // Deletion goes by target and type together, so the domain record of the same name survives.
  EXPECT_EQ(Secret(target, CRED_TYPE_DOMAIN_VISIBLE_PASSWORD), "domain");
}

TEST_F(CredentialsTest, AnOrdinaryCallerIsNotGivenADomainPassword) {
  ASSERT_TRUE(Write(u"backup.example.com", "secret", CRED_TYPE_DOMAIN_PASSWORD, u"EXAMPLE\\backup"));
  PCREDENTIALW read = nullptr;
  ASSERT_TRUE(CredReadW(u"backup.example.com", CRED_TYPE_DOMAIN_PASSWORD, 0, &read));
  // The read succeeds and still gives the user name; only the secret is held back, as size 0 with
  // a null pointer.
  EXPECT_EQ(read->CredentialBlobSize, 0u);
  EXPECT_EQ(read->CredentialBlob, nullptr);
  EXPECT_EQ(std::u16string(read->UserName), u"EXAMPLE\\backup");
  CredFree(read);
}

TEST_F(CredentialsTest, BadCallsFailWithWindowsCodes) {
  // The limit is 5 * 512 = 2560 bytes, so this one has 2561 and the next exactly 2560, one on each
  // side of the edge.
  const std::string big(CRED_MAX_CREDENTIAL_BLOB_SIZE + 1, 'x');
  const std::string most(CRED_MAX_CREDENTIAL_BLOB_SIZE, 'x');
  PCREDENTIALW out = nullptr;
  DWORD count = 0;
  PCREDENTIALW* list = nullptr;
  struct Case {
    const char* what;
    std::function<BOOL()> call;
    DWORD error;  // ERROR_SUCCESS: the call succeeds
  };
  // The cases run in order against one store. "largest blob" leaves a credential "t" behind, so
  // the cases that need an absent one use "u" and "v", which no case manages to write.
  const Case cases[] = {
      {"null record", [] { return CredWriteW(nullptr, 0); }, ERROR_INVALID_PARAMETER},
      {"empty target", [&] { return Write(u"", "x"); }, ERROR_INVALID_PARAMETER},
      {"type 0", [&] { return Write(u"t", "x", 0); }, ERROR_INVALID_PARAMETER},
      {"type 7", [&] { return Write(u"t", "x", 7); }, ERROR_INVALID_PARAMETER},
      {"blob too large", [&] { return Write(u"t", big); }, ERROR_INVALID_PARAMETER},
      {"largest blob", [&] { return Write(u"t", most); }, ERROR_SUCCESS},
      {"unknown flag", [&] { return Write(u"t", "x", CRED_TYPE_GENERIC, nullptr, 2); }, ERROR_INVALID_FLAGS},
      {"domain without user", [&] { return Write(u"t", "x", CRED_TYPE_DOMAIN_PASSWORD); }, ERROR_BAD_USERNAME},
      {"nothing to preserve",
       [&] { return Write(u"u", "x", CRED_TYPE_GENERIC, nullptr, CRED_PRESERVE_CREDENTIAL_BLOB); }, ERROR_NOT_FOUND},
      {"read null target", [&] { return CredReadW(nullptr, CRED_TYPE_GENERIC, 0, &out); }, ERROR_INVALID_PARAMETER},
      {"read flags", [&] { return CredReadW(u"t", CRED_TYPE_GENERIC, 1, &out); }, ERROR_INVALID_FLAGS},
      {"read missing", [&] { return CredReadW(u"v", CRED_TYPE_GENERIC, 0, &out); }, ERROR_NOT_FOUND},
      {"delete bad type", [] { return CredDeleteW(u"t", 0, 0); }, ERROR_INVALID_PARAMETER},
      {"enumerate all with a filter",
       [&] { return CredEnumerateW(u"t", CRED_ENUMERATE_ALL_CREDENTIALS, &count, &list); }, ERROR_INVALID_PARAMETER},
      {"enumerate flags", [&] { return CredEnumerateW(nullptr, 4, &count, &list); }, ERROR_INVALID_FLAGS},
      {"enumerate no match", [&] { return CredEnumerateW(u"none*", 0, &count, &list); }, ERROR_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A marker that no case expects, so a call that fails without setting its error is caught
    // instead of passing on a leftover code.
    SetLastError(0xDEAD);
    BOOL ok = c.call();
    EXPECT_EQ(ok, c.error == ERROR_SUCCESS ? TRUE : FALSE);
    // The last error is compared for failures only; after a success the marker may or may not
    // still be there.
    if (c.error != ERROR_SUCCESS) {
      EXPECT_EQ(GetLastError(), c.error);
    }
  }
}

TEST_F(CredentialsTest, EnumerationFiltersByNameOrPrefix) {
  ASSERT_TRUE(Write(u"Vaultkeep:alpha", "1"));
  ASSERT_TRUE(Write(u"Vaultkeep:beta", "2"));
  ASSERT_TRUE(Write(u"other", "3"));
  using Names = std::vector<std::u16string>;
  // The vectors compare in order, so this also fixes the sequence of the results, not just which
  // names are found.
  EXPECT_EQ(Targets(nullptr), (Names{u"Vaultkeep:alpha", u"Vaultkeep:beta", u"other"}));
  EXPECT_EQ(Targets(nullptr, CRED_ENUMERATE_ALL_CREDENTIALS), (Names{u"Vaultkeep:alpha", u"Vaultkeep:beta", u"other"}));
  // The prefix is matched without case, like the whole name "OTHER" below.
  EXPECT_EQ(Targets(u"vaultkeep:*"), (Names{u"Vaultkeep:alpha", u"Vaultkeep:beta"}));
  EXPECT_EQ(Targets(u"OTHER"), (Names{u"other"}));
  // Without the star the filter is the whole name.
  EXPECT_EQ(Targets(u"Vaultkeep:"), (Names{u"(error)"}));
  EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
}

TEST_F(CredentialsTest, TheStoreIsTheOwnersAloneAndRefusedOnceOthersMayReadIt) {
  ASSERT_TRUE(Write(u"t", "secret"));
  std::filesystem::path store;
  // The store's file name is not assumed; after a single write the folder's entry is taken to be
  // the store.
  for (const auto& e : std::filesystem::directory_iterator(root() + "/credentials")) store = e.path();
  ASSERT_FALSE(store.empty());
  struct stat st {};
  ASSERT_EQ(::stat(store.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(store.parent_path().c_str(), &st), 0);
  // The mask 077 covers the group and other bits, so the folder must grant them nothing, whatever
  // the owner has.
  EXPECT_EQ(st.st_mode & 077, 0u);

  // Mode 0644 adds read access for group and others, which is enough for both reading and writing
  // through the API to be refused.
  ASSERT_EQ(::chmod(store.c_str(), 0644), 0);
  EXPECT_EQ(Secret(u"t"), "(error 5)");
  EXPECT_FALSE(Write(u"u", "x"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(CredentialsTest, MarshaledCredentialsComeBackAsTheyWent) {
  CERT_CREDENTIAL_INFO cert{sizeof cert, {}};
  // The largest value is 19 * 13 = 247, so the bytes fit without wrapping and all differ, which
  // shows up any that are swapped or lost.
  for (int i = 0; i < CERT_HASH_LENGTH; ++i) cert.rgbHashOfCert[i] = static_cast<UCHAR>(i * 13);
  LPWSTR text = nullptr;
  ASSERT_TRUE(CredMarshalCredentialW(CertCredential, &cert, &text));
  std::u16string marshaled = text;
  CredFree(text);
  EXPECT_EQ(marshaled.substr(0, 3), u"@@B");
  // The 20 hash bytes are 160 bits; at six bits a character 26 hold only 156, so 27 follow the
  // three-character prefix.
  EXPECT_EQ(marshaled.size(), 3u + 27u);
  CRED_MARSHAL_TYPE type{};
  PVOID back = nullptr;
  ASSERT_TRUE(CredUnmarshalCredentialW(marshaled.c_str(), &type, &back));
  EXPECT_EQ(type, CertCredential);
  EXPECT_EQ(std::memcmp(static_cast<CERT_CREDENTIAL_INFO*>(back)->rgbHashOfCert, cert.rgbHashOfCert, CERT_HASH_LENGTH), 0);
  CredFree(back);

  WCHAR name[] = u"EXAMPLE\\Jürgen";
  USERNAME_TARGET_CREDENTIAL_INFO user{name};
  ASSERT_TRUE(CredMarshalCredentialW(UsernameTargetCredential, &user, &text));
  marshaled = text;
  CredFree(text);
  EXPECT_EQ(marshaled.substr(0, 3), u"@@C");
  ASSERT_TRUE(CredUnmarshalCredentialW(marshaled.c_str(), &type, &back));
  EXPECT_EQ(type, UsernameTargetCredential);
  EXPECT_EQ(std::u16string(static_cast<USERNAME_TARGET_CREDENTIAL_INFO*>(back)->UserName), name);
  CredFree(back);

  // In turn: no "@@" prefix, a type letter with no data, one character short, an unknown type
  // letter, and one character too many.
  for (std::u16string bad : {std::u16string(u"plain"), std::u16string(u"@@B"), marshaled.substr(0, marshaled.size() - 1),
                             std::u16string(u"@@Z") + marshaled.substr(3), marshaled + u"A"}) {
    SCOPED_TRACE(platform::ToUtf8(bad));
    EXPECT_FALSE(CredUnmarshalCredentialW(bad.c_str(), &type, &back));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  EXPECT_FALSE(CredMarshalCredentialW(BinaryBlobCredential, &user, &text));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Four bytes cover no more than the size field itself, so the record claims to have no room for
  // a hash.
  cert.cbSize = 4;
  EXPECT_FALSE(CredMarshalCredentialW(CertCredential, &cert, &text));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
