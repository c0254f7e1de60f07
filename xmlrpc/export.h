// What the shared library exports: the classes and functions marked
// ULXR_API. Everything else stays inside it (the library is built with
// hidden visibility).
#pragma once

#define ULXR_API __attribute__((visibility("default")))
