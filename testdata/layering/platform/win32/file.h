#pragma once
// Test hooks are declared in production headers.
void ResetFilesForTesting();
