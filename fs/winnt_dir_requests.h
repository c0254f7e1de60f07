// The records of the extension requests that NT directories and their
// iterators answer through `file_object::control`.
//
//   stme_request times{request::kSTME, u"a.txt", modified_ms, created_ms, 0};
//   dir->control(&times);            // the error slot is written only on failure
//
// Entry names are resolved against the directory (no streams); a null name,
// where allowed, is the directory itself. Requests whose record names no
// such rule leave the error slot alone on success ("unchanged") or clear it
// ("cleared"), as each record's comment says.
#pragma once

#include <cstdint>

#include "fs/file_object.h"

class file_backup_sink;
class file_backup_source;
class file_backup_callback;
class file_identifier;
class FileRecordInfoReader;
class UsnJournal;

// STME: the entry's times in ms since 1970 (0: unchanged). Unchanged.
struct stme_request {
  std::uint32_t code = request::kSTME;
  const char16_t* name = nullptr;
  std::int64_t last_write = 0;
  std::int64_t creation = 0;
  std::int64_t last_access = 0;
};

// FREI, USNJ: a new file-record reader or journal object of the directory's
// volume, replacing (and destroying) the one in the field. Unchanged.
struct frei_request {
  std::uint32_t code = request::kFREI;
  FileRecordInfoReader* reader = nullptr;
};
struct usnj_request {
  std::uint32_t code = request::kUSNJ;
  UsnJournal* journal = nullptr;
};

// SSFN: sets the entry's 8.3 name. Unchanged.
struct ssfn_request {
  std::uint32_t code = request::kSSFN;
  const char16_t* name = nullptr;
  const char16_t* short_name = nullptr;
};

// PDRN: renames `source` to `target` at the next restart, or deletes it then
// when `target` is null. Cleared.
struct pdrn_request {
  std::uint32_t code = request::kPDRN;
  const char16_t* source = nullptr;
  const char16_t* target = nullptr;
};

// BKUP: backs the entry (or, with a null entry, the directory) up into the
// sink as chunk streams; the outcome is the directory's error.
struct bkup_request {
  std::uint32_t code = request::kBKUP;
  file_backup_sink* sink = nullptr;
  file_backup_callback* callback = nullptr;
  std::uint32_t flags = 0;
  const file_identifier* entry = nullptr;
};

// RSTR: rebuilds the entry (or the directory itself) from the source's chunk
// streams; the outcome is the directory's error.
struct rstr_request {
  std::uint32_t code = request::kRSTR;
  file_backup_source* source = nullptr;
  file_backup_callback* callback = nullptr;
  std::uint32_t flags = 0;
  const char16_t* name = nullptr;
};

// SRSQ: applies a security blob (SecuritySnapshot) to the entry; parts that
// cannot be written are skipped. Cleared.
struct srsq_request {
  std::uint32_t code = request::kSRSQ;
  const char16_t* name = nullptr;
  const void* blob = nullptr;
  std::uint32_t size = 0;
};

// CRPT: encrypts (1) or decrypts (0) the entry. Cleared.
struct crpt_request {
  std::uint32_t code = request::kCRPT;
  const char16_t* name = nullptr;
  std::uint8_t encrypt = 0;
};

// GFST: the name of the directory's file system. Cleared.
struct gfst_request {
  std::uint32_t code = request::kGFST;
  char16_t file_system[64] = {};
};

// GRSQ (iterators): the security blob of the current entry, from the C heap
// (the caller frees it). Nothing happens while the iterator holds an error.
struct grsq_request {
  std::uint32_t code = request::kGRSQ;
  void* blob = nullptr;
  std::uint32_t size = 0;
};
