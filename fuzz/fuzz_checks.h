#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace keldane::fuzz {

// Checks shared by the fuzz targets. A failed check prints what broke and
// aborts, which libFuzzer reports as a crash, saving the input.

// Aborts with `what` unless `condition` holds.
void Require(bool condition, const char* what);

// Whether `text` is well-formed UTF-8: shortest forms only, no surrogates,
// nothing above U+10FFFF. Written apart from the code under test, so that it
// can judge it.
bool IsValidUtf8(std::string_view text);

// Aborts unless `message` is one of the protocol's decoding-error texts. Those
// hold only fixed words, the protocol's own property names and numbers, so a
// message that passes cannot carry bytes from the input.
void RequireSafeDecodeErrorText(std::string_view message);

// The kinds of input a target tells apart (the record types it builds, say),
// so that the replay of its checked-in corpus can check that every kind is
// still reached by some input. A target declares its kinds once, in a static
// initializer (which is what the return value is for), and notes the kind of
// each input it runs.
bool ExpectKinds(std::initializer_list<const char*> kinds);
void Reached(const char* kind);
// The declared kinds that no input has reached so far.
std::vector<std::string> KindsNotReached();

// Aborts unless the JSON reader (json/json_reader.h) reads `text` as
// nlohmann's parser does, held to the same rules: the same names, kinds and
// values in document order when both take it, the same fault and byte offset
// when both refuse it. Texts that nlohmann alone refuses, for a number beyond
// a double or a lone surrogate escape, are left out: the reader takes them
// and marks those values unreadable.
void RequireReadAsOracle(std::string_view text);

}  // namespace keldane::fuzz
