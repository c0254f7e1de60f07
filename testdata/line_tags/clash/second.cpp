// Fixture for the line-tag checker: two high words, one tag clashing with first.cpp.
int b = f(0x1111222233334444, 0x5555666677778888);
int c = mask(0xFFFFFFFFFFFFFFFF);  // not a line tag
