// The small text routines the URI scanner's rule actions and predicates use.
//
//   IsIPV4Octet("255") == true;  IsIPV4Octet("256") == false;
//   ToLowerAscii("HTTP") == "http";  ToUpperAscii("%2f") == "%2F";
#pragma once

#include <cstdint>
#include <string>

// The decimal value of the digits at the start of the text as a 32-bit
// signed number: no digits give 0, larger values stop at 2147483647.
std::int32_t UriDecimalValue(const std::string& text);

// True when UriDecimalValue of the text is below 256.
bool IsIPV4Octet(const std::string& text);

// Copies with only "A"-"Z" lowered, or only "a"-"z" raised; every other
// byte, those of non-ASCII characters included, stays as it is.
std::string ToLowerAscii(const std::string& text);
std::string ToUpperAscii(const std::string& text);
