// Fixture for the line-tag checker: shares a tag and a high word with second.cpp.
int a = f(0x1111222233334444, 0x1111222233334445);
