#!/usr/bin/python3
"""Checks that the tree keeps its layers.

Fails on:
  layer-include   an #include of a header from a folder the includer may not
                  use (a higher layer, another program, or test support from
                  code that is not a test);
  layer-link      a target_link_libraries of a library the linking target may
                  not use, by the same rules (test programs may link anything);
  posix-include   program code (outside the stand-ins, not a test) including a
                  POSIX or Linux header: the programs reach the system only
                  through the stand-in layer, as they would reach Windows;
  test-hook-call  program code (outside the stand-ins, not a test) calling a
                  function named ...ForTesting: production code must not
                  depend on a hook that tests use to reach inside;
  unplaced        a source folder that the layer table does not name, so a new
                  folder has to be given its layer before it builds.

Test code is a file under a testing/ folder, a file whose name says it is a
test (foo_test.cpp, test_main.cpp, foo_test_util.h), a probe program that
tests start (foo_probe.cpp), or a source of a test target (one that
project_tests makes or whose name says "test"). Benchmarks (bench/) are free.
Tests are held to the include rule too: a test of a layer does not reach
into a higher layer, but any test may use the shared test support
(TEST_SUPPORT).

Usage: check_layering.py <top of tree>
       check_layering.py --expect <file> <top of tree>
The second form checks the checker: it passes when the problems found are
exactly the "<kind> <path>:<line>" lines of the file.
"""
import os
import re
import sys

# The layers, bottom first. A folder may use the folders of lower rank and
# itself; folders of one rank do not use each other. A file belongs to the
# longest entry its path starts with.
LAYERS = [
    # The stand-in layer: the primitives under everything, the Win32 stand-in
    # over them (a folder per area, bottom first; areas of one rank stand side
    # by side), COM and Windows Installer over that, GDI+ over COM (it reads
    # images from COM streams), and the demo and the platform's test support
    # on top.
    ("platform/base", 0),
    ("platform/crt", 0),
    ("platform/win32/kernel", 1),
    ("platform/win32/registry", 2),
    ("platform/win32/files", 3),
    ("platform/win32/processes", 4),
    ("platform/win32/security", 4),
    ("platform/win32/locale", 4),
    ("platform/win32/network", 4),
    ("platform/win32/services", 5),
    ("platform/win32/modules", 6),
    # The folder itself holds no sources, only the library of every area but
    # the window system, which stands beside it over the modules.
    ("platform/win32", 7),
    ("platform/win32/window", 7),
    ("platform/com", 8),
    ("platform/gdiplus", 9),
    ("platform/msi", 8),
    # The shell namespace and its notifications: shell folders are COM
    # objects, and notices go to windows.
    ("platform/shell", 9),
    ("platform/testing", 9),
    ("platform/demo", 9),
    # The merge-module automation object: a COM class over the Windows
    # Installer stand-in.
    ("platform/msi/mergemod", 9),
    ("foundation", 10),
    # The stand-ins of the product's own services, programs and libraries,
    # which tests start and talk to. The sync and managers libraries hand
    # back the foundation's error values, so the folder stands on the
    # foundation.
    ("product_stand_ins", 15),
    ("product_stand_ins/mossbridge", 15),
    ("product_stand_ins/tallowmere", 15),
    ("fs", 20),
    # The start-up and trace-log code, which reads resource packages and
    # writes logs through the file objects.
    ("startup", 30),
    ("runtime", 40),
    ("msi/core", 50),
    ("msi/tables", 60),
    # The named-argument parser, kept with the report sender but used by the
    # command executor too: a layer of its own just below the programs.
    ("report/sender/arguments", 70),
    # The delay-load controller, which the command executor and the COM proxy
    # both carry.
    ("delayload", 70),
    # The programs: each over every layer before it here, none over another.
    ("installer", 100),
    ("report", 100),
    ("cmdexec", 100),
    ("comproxy", 100),
    ("xmlrpc", 100),
]

# Folders that any test may use whatever its own layer, and no other code:
# the platform's test main and machine fixture, and the product's stand-in
# services and libraries that tests start and talk to (program code declares
# what it calls of a product library itself).
TEST_SUPPORT = {"platform/testing", "product_stand_ins", "product_stand_ins/tallowmere"}

# The stand-ins, which reach the host as Windows and the product's own
# services would: Windows' (platform/) and the product's.
STAND_INS = ("platform/", "product_stand_ins/")

# Folders under no rule: the benchmarks measure whatever they need to.
FREE = {"bench"}

# Top-level folders that hold no program sources (testdata/ holds this
# checker's own fixture), and build trees.
SKIPPED_TOP = {"scripts", "cmake", "testdata"}

SOURCE_SUFFIXES = (".cpp", ".cc", ".c", ".h", ".hpp", ".inc")

POSIX_HEADERS = {
    "aio.h", "arpa/inet.h", "cpio.h", "dirent.h", "dlfcn.h", "execinfo.h", "fcntl.h", "fmtmsg.h",
    "fnmatch.h", "ftw.h", "glob.h", "grp.h", "iconv.h", "ifaddrs.h", "langinfo.h", "libgen.h",
    "link.h", "monetary.h", "mqueue.h", "ndbm.h", "netdb.h", "nl_types.h", "poll.h", "pthread.h",
    "pwd.h", "regex.h", "sched.h", "search.h", "semaphore.h", "signal.h", "csignal", "spawn.h",
    "strings.h", "syslog.h", "tar.h", "termios.h", "ulimit.h", "unistd.h", "utime.h", "utmp.h",
    "utmpx.h", "wordexp.h", "malloc.h", "mntent.h", "shadow.h", "err.h", "error.h", "paths.h",
    "elf.h", "endian.h", "features.h", "pty.h", "resolv.h",
}
POSIX_PREFIXES = ("sys/", "netinet/", "arpa/", "net/", "linux/", "asm/", "bits/", "gnu/", "scsi/")

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^>"]+)[>"]', re.M)
TEST_NAME = re.compile(r"(^|_)tests?(_|\.|$)")
HOOK = re.compile(r"\b([A-Za-z_]\w*ForTesting)\s*\(")
QUALIFIER_END = re.compile(r"(?:(?:[A-Za-z_]\w*)?\s*::\s*)+$")
IDENTIFIER_END = re.compile(r"([A-Za-z_]\w*)\s*$")
# Words after which a name followed by "(" is called, not declared.
NOT_A_TYPE = {"return", "co_return", "co_await", "throw", "else", "do", "case", "new", "delete", "sizeof",
              "decltype", "noexcept", "and", "or", "not"}
LINK_KEYWORDS = {"PUBLIC", "PRIVATE", "INTERFACE", "LINK_PUBLIC", "LINK_PRIVATE", "LINK_INTERFACE_LIBRARIES",
                 "debug", "optimized", "general"}


def layer_of(rel):
    """The layer table entry of a path relative to the top, or None."""
    best = None
    for folder, rank in LAYERS:
        if rel == folder or rel.startswith(folder + "/"):
            if best is None or len(folder) > len(best[0]):
                best = (folder, rank)
    return best


def top_folder(rel):
    return rel.split("/", 1)[0]


def may_use(user, used):
    """Whether code of layer entry `user` may use layer entry `used`."""
    return used[0] == user[0] or used[1] < user[1]


def looks_like_test(rel):
    parts = rel.split("/")
    name = parts[-1]
    stem = os.path.splitext(name)[0]
    return ("testing" in parts[:-1] or TEST_NAME.search(stem) is not None
            or stem.endswith("_probe"))


NOT_NEWLINE = re.compile(r"[^\n]")
# Comments and string and character literals (raw strings too).
LEXEME = re.compile(r"""//[^\n]*|/\*.*?\*/|\bR"([^(\s]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])*'""", re.S)


def strip_code(text):
    """The text with comments and literals blanked (line breaks kept, so
    offsets give the same line numbers)."""
    return LEXEME.sub(lambda m: NOT_NEWLINE.sub(" ", m.group(0)), text)


def hook_calls(code):
    """(offset, name) of each call of a ...ForTesting function in stripped
    code; declarations and definitions (a type name or declarator before the
    name) are not calls."""
    for m in HOOK.finditer(code):
        before = QUALIFIER_END.sub("", code[max(0, m.start() - 200):m.start()]).rstrip()
        # A preprocessor line (#define) names the hook without calling it here.
        line_start = code.rfind("\n", 0, m.start()) + 1
        if code[line_start:m.start()].lstrip().startswith("#"):
            continue
        word = IDENTIFIER_END.search(before)
        if word and word.group(1) not in NOT_A_TYPE:
            continue  # "void ResetForTesting(", "int Pool::CountForTesting("
        if before.endswith(("*", "&", ">")) and not before.endswith(("->", ">>")):
            ahead = before[:-1].rstrip()
            if IDENTIFIER_END.search(ahead) or ahead.endswith((">", "::")):
                continue  # "Foo* MakeForTesting(", "std::vector<int> ListForTesting("
        if before.endswith("~"):
            continue
        yield m.start(1), m.group(1)


def cmake_commands(text):
    """(command, line, arguments) of each command call in a CMake file."""
    text = re.sub(r"#[^\n]*", lambda m: " " * len(m.group(0)), text)
    for m in re.finditer(r"\b([A-Za-z_]\w*)\s*\(", text):
        depth, j = 1, m.end()
        while j < len(text) and depth:
            if text[j] == "(":
                depth += 1
            elif text[j] == ")":
                depth -= 1
            j += 1
        body = text[m.end():j - 1]
        args = [a.strip('"') for a in re.findall(r'"[^"]*"|[^\s"]+', body)]
        yield m.group(1), text.count("\n", 0, m.start()) + 1, args


def link_items(argument):
    """The target names a target_link_libraries argument stands for."""
    m = re.fullmatch(r"\$<LINK_LIBRARY:[^,>]+,(.*)>", argument)
    if m:
        return m.group(1).split(",")
    m = re.fullmatch(r"\$<[^:>]*:(.*)>", argument)
    if m:
        return m.group(1).split(",")
    return [argument]


class Tree:
    def __init__(self, top):
        self.top = top
        self.sources = []      # relative paths of C/C++ files
        self.cmake_files = []  # relative paths of CMakeLists.txt
        self.problems = []     # (kind, path, line, message)
        for root, dirs, files in os.walk(top):
            rel_root = os.path.relpath(root, top)
            rel_root = "" if rel_root == "." else rel_root
            if rel_root == "":
                dirs[:] = [d for d in dirs if d not in SKIPPED_TOP and not d.startswith("build")]
            dirs[:] = sorted(d for d in dirs if not d.startswith("."))
            for name in sorted(files):
                rel = f"{rel_root}/{name}" if rel_root else name
                if name.endswith(SOURCE_SUFFIXES):
                    self.sources.append(rel)
                elif name == "CMakeLists.txt":
                    self.cmake_files.append(rel)
        self.targets = {}        # name -> (folder, is test)
        self.test_sources = set()
        self.links = []          # (cmake file, line, target, items)
        self.read_cmake()

    def report(self, kind, rel, line, message):
        self.problems.append((kind, rel, line, message))

    def read_cmake(self):
        sources_of = {}
        for rel in self.cmake_files:
            folder = os.path.dirname(rel)
            with open(os.path.join(self.top, rel), encoding="utf-8", errors="replace") as f:
                text = f.read()
            for command, line, args in cmake_commands(text):
                if not args:
                    continue
                name = args[0]
                if command in ("add_library", "add_executable"):
                    test = "test" in name or name.endswith("_probe")
                    self.targets[name] = (folder, test)
                    sources_of.setdefault(name, []).extend((folder, a) for a in args[1:])
                elif command == "project_tests":
                    self.targets[name] = (folder, True)
                    self.targets[name + "_concurrency"] = (folder, True)
                    sources_of.setdefault(name, []).extend((folder, a) for a in args[1:])
                elif command == "target_sources":
                    sources_of.setdefault(name, []).extend((folder, a) for a in args[1:])
                elif command == "target_link_libraries":
                    self.links.append((rel, line, name, args[1:]))
        for name, items in sources_of.items():
            if name in self.targets and self.targets[name][1]:
                for folder, item in items:
                    if item.endswith(SOURCE_SUFFIXES) and "$" not in item:
                        self.test_sources.add(os.path.normpath(os.path.join(folder, item)))

    def is_test(self, rel):
        if looks_like_test(rel) or rel in self.test_sources:
            return True
        # A header goes with the source of the same name.
        stem, suffix = os.path.splitext(rel)
        return suffix in (".h", ".hpp", ".inc") and f"{stem}.cpp" in self.test_sources

    def check_placement(self):
        seen = set()
        for rel in self.sources:
            if "/" not in rel:
                continue
            if top_folder(rel) in FREE or layer_of(rel):
                continue
            folder = os.path.dirname(rel)
            if folder not in seen:
                seen.add(folder)
                self.report("unplaced", rel, 1, f"folder {folder}/ is not in the layer table")

    def check_sources(self):
        for rel in self.sources:
            if top_folder(rel) in FREE:
                continue
            layer = layer_of(rel)
            if layer is None:
                continue
            test = self.is_test(rel)
            with open(os.path.join(self.top, rel), encoding="utf-8", errors="replace") as f:
                text = f.read()
            program_code = not test and not rel.startswith(STAND_INS)
            code = strip_code(text)
            for m in INCLUDE.finditer(text):
                if code[m.start():m.end()].strip() == "":
                    continue  # inside a comment
                line = text.count("\n", 0, m.start()) + 1
                header = m.group(2).strip()
                if program_code and m.group(1) == "<" and (header in POSIX_HEADERS or header.startswith(POSIX_PREFIXES)):
                    self.report("posix-include", rel, line, f"program code includes <{header}>")
                if m.group(1) != '"' or "/" not in header:
                    continue
                used = layer_of(header)
                if used is None:
                    continue
                support = used[0] in TEST_SUPPORT or looks_like_test(header)
                if support and not test:
                    # The stand-in services' own programs use their folder.
                    if not (used[0] == layer[0] and used[0] in TEST_SUPPORT):
                        self.report("layer-include", rel, line, f"code that is not a test includes {header}")
                    continue
                if test and used[0] in TEST_SUPPORT:
                    continue
                if not may_use(layer, used):
                    self.report("layer-include", rel, line, f"{layer[0]} includes {header} of {used[0]}")
            if program_code:
                for offset, name in hook_calls(code):
                    line = text.count("\n", 0, offset) + 1
                    self.report("test-hook-call", rel, line, f"program code calls {name}")

    def check_links(self):
        for rel, line, target, items in self.links:
            if target not in self.targets:
                continue
            folder, test = self.targets[target]
            if test or top_folder(folder) in FREE:
                continue
            layer = layer_of(folder)
            if layer is None:
                continue
            for argument in items:
                for item in link_items(argument):
                    if item in LINK_KEYWORDS or item not in self.targets:
                        continue  # imported and system libraries
                    used_folder, used_test = self.targets[item]
                    used = layer_of(used_folder)
                    if used is None:
                        continue
                    if used_test or (used[0] in TEST_SUPPORT and used[0] != layer[0]):
                        self.report("layer-link", rel, line, f"{target} links test support {item}")
                    elif not may_use(layer, used):
                        self.report("layer-link", rel, line, f"{target} of {layer[0]} links {item} of {used[0]}")


def main(argv):
    expect = None
    if len(argv) == 4 and argv[1] == "--expect":
        expect, top = argv[2], argv[3]
    elif len(argv) == 2:
        top = argv[1]
    else:
        print(__doc__)
        return 2
    tree = Tree(top)
    tree.check_placement()
    tree.check_sources()
    tree.check_links()
    for kind, rel, line, message in tree.problems:
        print(f"{rel}:{line}: {kind}: {message}")
    if expect is None:
        if tree.problems:
            print(f"{len(tree.problems)} layering problem(s)")
            return 1
        print(f"layering: {len(tree.sources)} sources and {len(tree.cmake_files)} CMake files keep their layers")
        return 0
    with open(expect, encoding="utf-8") as f:
        wanted = {tuple(line.split()) for line in f if line.strip() and not line.startswith("#")}
    found = {(kind, f"{rel}:{line}") for kind, rel, line, _message in tree.problems}
    for kind, place in sorted(wanted - found):
        print(f"not found: {kind} {place}")
    for kind, place in sorted(found - wanted):
        print(f"not expected: {kind} {place}")
    return 0 if found == wanted else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
