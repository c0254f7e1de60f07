// Directory-tree making and removal over the directory interfaces.
#include "fs/dir_tree.h"

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Takes over `dir`: it is either returned as writable or deleted here, so a null result leaves the
// caller nothing to free.
rio_dir* AsWritable(i_dir* dir) {
  auto* writable = dynamic_cast<rio_dir*>(dir);
  if (writable == nullptr) delete dir;
  return writable;
}

bool IsSelfOrParent(const char16_t* name) {
  std::u16string_view n(name == nullptr ? u"" : name);
  return n.empty() || n == u"." || n == u"..";
}

}  // namespace

void make_dir_tree(rio_dir* directory) {
  if (std::unique_ptr<i_dir::iterator> self{directory->self_entry()}; self && !self->error_pending()) return;
  // Opened before the create, so that the create is the directory's last step and the check below
  // reads its result.
  std::unique_ptr<rio_dir> parent(directory->open_dir(u".."));
  directory->create_dir_secure(u".", nullptr);
  if (!directory->error_pending()) return;

  // Ancestors still to be made, the highest first; the caller's directory last.
  std::deque<rio_dir*> chain{directory};
  std::vector<std::unique_ptr<rio_dir>> opened;
  std::unique_ptr<rio_dir> current = std::move(parent);
  while (current && current->compare_dir(chain.front()) == 1) {
    current->create_dir_secure(u".", nullptr);
    if (!current->error_pending()) {
      // The highest missing ancestor now exists, so the rest can follow downwards. For a\b\c\d
      // with only a present, d and c fail, b succeeds, then c and d are made. A failure stops the
      // descent, since what lies below would have no parent.
      for (rio_dir* member : chain) {
        member->create_dir_secure(u".", nullptr);
        if (member->error_pending()) break;
      }
      break;
    }
    std::unique_ptr<rio_dir> up(current->open_dir(u".."));
    chain.push_front(current.get());
    // `chain` holds plain pointers; `opened` keeps those directories alive until the function
    // returns.
    opened.push_back(std::move(current));
    current = std::move(up);
  }
}

void remove_tree(rio_dir* directory, bool keep_top) {
  struct Item {
    rio_dir* dir;
    bool visited;
  };
  // Most recent first; every directory but the caller's is owned here.
  std::deque<Item> work{{directory, false}};
  std::vector<std::unique_ptr<rio_dir>> owned;
  auto discard = [&](rio_dir* dir) {
    for (auto& o : owned) {
      if (o.get() == dir) o.reset();
    }
  };
  while (!work.empty()) {
    Item item = work.front();
    if (item.visited) {
      work.pop_front();
      if (work.empty() && keep_top) return;
      item.dir->remove_dir(u".");
      if (work.empty()) return;
      discard(item.dir);
      continue;
    }
    // A directory that is not a link comes up twice: here it is listed and its files deleted, and
    // once the subdirectories pushed in front of it are done it is removed. The mark is set before
    // those pushes change the front.
    work.front().visited = true;
    // File names are copied and deleted only after the iterator is gone, so deleting does not
    // disturb the listing.
    std::vector<std::u16string> names;
    {
      std::unique_ptr<i_dir::iterator> it(item.dir->iterate());
      for (; it && !it->error_pending(); it->next()) {
        const char16_t* name = it->name();
        if (IsSelfOrParent(name)) continue;  // never climb out of the tree
        std::uint32_t kind = it->kind();
        if (kind == entry_kind::kDirectory || kind == entry_kind::kNameSurrogate ||
            kind == entry_kind::kDirectorySymbolicLink) {
          rio_dir* sub = AsWritable(item.dir->open_dir_at(it.get()));
          if (sub == nullptr) continue;
          owned.emplace_back(sub);
          // A link is removed as it stands, without being entered.
          work.push_front({sub, kind != entry_kind::kDirectory});
        } else if (kind < entry_kind::kDirectory) {
          names.emplace_back(name);
        }
      }
    }
    for (const auto& name : names) item.dir->delete_file(name.c_str());
  }
}
