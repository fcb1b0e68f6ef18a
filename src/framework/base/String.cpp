/*
 * Implements a string class on top of std::string, with int positions, -1 for "not found" and
 * tolerance for null C strings in many places. Copying, assigning, appending, comparing and
 * printing go through c_str(), so they stop at the first zero byte, while the substring
 * constructor and size() count such bytes too. Methods that change the text work in place and
 * return the object, so calls can be chained. Broken preconditions end in STRING_REQUIRE, which
 * prints the condition and aborts.
 */
#include "framework/base/String.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <ostream>

// The do-while wrapper makes the macro one statement, so it can stand before an else with its
// semicolon.
#define STRING_REQUIRE(cond)                                                                    \
    do {                                                                                        \
        if (!(cond)) {                                                                          \
            fprintf(stderr, "vexmora/base/String:%d: assertion failed: %s\n", __LINE__, #cond); \
            abort();                                                                            \
        }                                                                                       \
    } while (0)

namespace {
// strcmp with the null pointer below every text.
int compare_text(const char* a, const char* b) {
    // Two null pointers also give -1, not 0; the equality operators therefore test for null before
    // they call this.
    if (!a) return -1;
    if (!b) return 1;
    return strcmp(a, b);
}

// Changes only a to z, whatever the locale, and leaves the argument untouched.
std::string upper_copy(const char* s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}
}  // namespace

String::String() { OnCreate(); }

String::String(const char* text) : std::string(text ? text : "") { OnCreate(); }

// Takes exactly len bytes, zero bytes included, so the caller must provide that many. A null text
// gives the empty text whatever len says.
String::String(const char* text, unsigned len) : std::string(text ? text : "", text ? len : 0) { OnCreate(); }

String::String(unsigned n, char ch) : std::string(n, ch) { OnCreate(); }

// Going through c_str() cuts the copy at the first zero byte: "ab" grown to 8 bytes by GetBuffer
// copies as 2 bytes.
String::String(const String& other) : CObject(other), std::string(other.c_str()) { OnCreate(); }

String::String(const std::string& s, unsigned pos, unsigned n) {
    OnCreate();
    // pos may equal the size, which gives the empty text. An n reaching past the end is clipped by
    // assign.
    STRING_REQUIRE(pos <= s.size());
    assign(s, pos, n);
}

String::~String() { OnDestroy(); }

int String::OnCreate() {
    CObject::OnCreate();
    SetClassname("vexmora/base/String");
    return 0;
}

void String::OnDestroy() { CObject::OnDestroy(); }

String& String::TrimLeft(const char* chars) {
    if (!chars || empty()) return *this;
    size_t first = find_first_not_of(chars);
    // With "xxab" and "x", first is 2 and "ab" remains. When every byte is in chars, first is npos
    // and the whole text goes.
    erase(0, first == npos ? size() : first);
    return *this;
}

String& String::TrimRight(const char* chars) {
    if (!chars || empty()) return *this;
    size_t last = find_last_not_of(chars);
    // With "abxx" and "x", last is 1 and the erase starts at 2. No byte to keep means erasing from
    // 0.
    erase(last == npos ? 0 : last + 1);
    return *this;
}

String& String::Trim(const char* chars) { return TrimLeft(chars).TrimRight(chars); }

int String::Find(const char* s, int start) const {
    STRING_REQUIRE(s != nullptr);
    // A start equal to the size is allowed: it finds nothing, except an empty s, which matches
    // there.
    STRING_REQUIRE(start >= 0 && static_cast<size_t>(start) <= size());
    size_t at = find(s, static_cast<size_t>(start));
    return at == npos ? -1 : static_cast<int>(at);
}

int String::Find(char ch, int start) const {
    STRING_REQUIRE(start >= 0 && static_cast<size_t>(start) <= size());
    size_t at = find(ch, static_cast<size_t>(start));
    return at == npos ? -1 : static_cast<int>(at);
}

String& String::Replace(char from, char to) {
    for (char& c : *this)
        if (c == from) c = to;
    return *this;
}

String& String::Replace(const char* from, const char* to) {
    // An empty pattern would match everywhere without moving on.
    if (empty() || !from || !to || !*from) return *this;
    size_t from_len = strlen(from);
    size_t to_len = strlen(to);
    size_t at = 0;
    while ((at = find(from, at, from_len)) != npos) {
        replace(at, from_len, to, to_len);
        // Steps over the inserted text. Replacing "a" by "aa" would otherwise find its own output
        // for ever.
        at += to_len;
    }
    return *this;
}

char* String::GetBuffer(int n) {
    if (n > 0 && size() < static_cast<size_t>(n)) resize(static_cast<size_t>(n), '\0');
    // The qualified call is needed because the class's own operator[] aborts on index 0 of an
    // empty text. The pointer holds only until the text is next resized or reallocated.
    return &std::string::operator[](0);
}

String& String::Format(const char* format, ...) {
    if (!format) {
        clear();
        return *this;
    }
    // The format may point into this very text, which the first print overwrites.
    std::string fmt(format);
    size_t room = fmt.size() + 1024;
    // GetBuffer never shrinks the text, so a longer old text offers its whole size as room for the
    // first print.
    if (size() > room) room = size();
    GetBuffer(static_cast<int>(room));
    va_list ap;
    va_start(ap, format);
    va_list again;
    // The first print uses up ap, so a second print needs its own copy of the arguments.
    va_copy(again, ap);
    int n = vsnprintf(&std::string::operator[](0), room, fmt.c_str(), ap);
    va_end(ap);
    // n leaves out the closing zero, so n equal to room was cut as well. For the format "%s" room
    // is at least 2 + 1024 = 1026: 1025 characters fit, while 1026 lead to a resize to 1027 and a
    // second print.
    if (n >= 0 && static_cast<size_t>(n) >= room) {
        resize(static_cast<size_t>(n) + 1);
        vsnprintf(&std::string::operator[](0), static_cast<size_t>(n) + 1, fmt.c_str(), again);
    }
    va_end(again);
    // A negative result is an output error, and the buffer content cannot be relied on.
    if (n < 0) {
        clear();
        return *this;
    }
    // Removes the closing zero and the unused room, so size() again equals the printed length. A
    // zero byte printed by %c also ends the text here.
    resize(strlen(c_str()));
    return *this;
}

const char& String::GetAt(int i) const {
    // The index equal to the size is refused, although std::string would return its closing zero
    // there.
    STRING_REQUIRE(i >= 0 && static_cast<size_t>(i) < size());
    return std::string::operator[](static_cast<size_t>(i));
}

void String::SetAt(int i, char ch) {
    STRING_REQUIRE(i >= 0 && static_cast<size_t>(i) < size());
    std::string::operator[](static_cast<size_t>(i)) = ch;
}

char& String::operator[](int i) {
    STRING_REQUIRE(i >= 0 && static_cast<size_t>(i) < size());
    return std::string::operator[](static_cast<size_t>(i));
}

const char& String::operator[](int i) const {
    STRING_REQUIRE(i >= 0 && static_cast<size_t>(i) < size());
    return std::string::operator[](static_cast<size_t>(i));
}

String& String::ToLower() {
    for (char& c : *this)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return *this;
}

String& String::ToUpper() {
    for (char& c : *this)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return *this;
}

int String::Compare(const String& other) const { return strcmp(c_str(), other.c_str()); }

int String::Compare(const char* other) const {
    STRING_REQUIRE(other != nullptr);
    return strcmp(c_str(), other);
}

int String::CompareNoCase(const String& other) const { return CompareNoCase(other.c_str()); }

int String::CompareNoCase(const char* other) const {
    STRING_REQUIRE(other != nullptr);
    // Folding to upper case decides how letters sort against the characters between Z and a: "_"
    // (95) comes after "a" here, taken as 65, but before it (97) in Compare.
    return strcmp(upper_copy(c_str()).c_str(), upper_copy(other).c_str());
}

String String::Mid(int first, int count) const {
    // The sum is formed in size_t, so two large int values cannot overflow and slip past the
    // check. A first equal to the size with count 0 gives the empty text.
    STRING_REQUIRE(first >= 0 && count >= 0 && static_cast<size_t>(first) + static_cast<size_t>(count) <= size());
    return String(*this, static_cast<unsigned>(first), static_cast<unsigned>(count));
}

String String::Mid(int first) const {
    STRING_REQUIRE(first >= 0 && static_cast<size_t>(first) <= size());
    return String(*this, static_cast<unsigned>(first), static_cast<unsigned>(size() - first));
}

std::vector<String> String::Tokenize(const char* delims) const {
    std::vector<String> tokens;
    if (!delims) {
        tokens.push_back(*this);
        return tokens;
    }
    // For "a,,b" and ",", the first token starts at 0 and ends at 1; the search from there skips
    // both commas to 3, and "b" runs to the end. No token is empty, and a text of delimiters alone
    // gives an empty vector.
    size_t at = find_first_not_of(delims);
    while (at != npos) {
        size_t end = find_first_of(delims, at);
        size_t len = (end == npos ? size() : end) - at;
        tokens.push_back(String(*this, static_cast<unsigned>(at), static_cast<unsigned>(len)));
        at = (end == npos) ? npos : find_first_not_of(delims, end);
    }
    return tokens;
}

String& String::operator=(const String& other) {
    // Nothing needs copying when both are one object or share one buffer.
    if (this == &other || data() == other.data()) return *this;
    assign(other.c_str());
    return *this;
}

String& String::operator=(const char* text) {
    assign(text ? text : "");
    return *this;
}

String& String::operator=(char ch) {
    // A zero byte gives the empty text, not a text of one zero byte.
    if (ch == '\0') {
        clear();
    } else {
        assign(1, ch);
    }
    return *this;
}

String& String::operator+=(const String& other) {
    append(other.c_str());
    return *this;
}

String& String::operator+=(const char* text) {
    if (text) append(text);
    return *this;
}

String& String::operator+=(char ch) {
    // Dropping zero bytes keeps size() equal to the length that the c_str() based methods see.
    if (ch != '\0') push_back(ch);
    return *this;
}

String operator+(const String& a, const String& b) {
    String out(a);
    out += b;
    return out;
}

String operator+(const String& a, const char* b) {
    String out(a);
    out += b;
    return out;
}

String operator+(const String& a, char b) {
    String out(a);
    out += b;
    return out;
}

String operator+(const char* a, const String& b) {
    String out(a);
    out += b;
    return out;
}

String operator+(char a, const String& b) {
    // Starts empty and appends, so a zero byte in a adds nothing.
    String out;
    out += a;
    out += b;
    return out;
}

bool operator==(const String& a, const String& b) { return compare_text(a.c_str(), b.c_str()) == 0; }
bool operator!=(const String& a, const String& b) { return compare_text(a.c_str(), b.c_str()) != 0; }
bool operator<(const String& a, const String& b) { return compare_text(a.c_str(), b.c_str()) < 0; }
bool operator<=(const String& a, const String& b) { return compare_text(a.c_str(), b.c_str()) <= 0; }
bool operator>(const String& a, const String& b) { return compare_text(a.c_str(), b.c_str()) > 0; }
bool operator>=(const String& a, const String& b) { return compare_text(a.c_str(), b.c_str()) >= 0; }
// The null test comes first, so a null b is unequal to every text, the empty one included, and the
// != below yields true for it.
bool operator==(const String& a, const char* b) { return b && compare_text(a.c_str(), b) == 0; }
bool operator!=(const String& a, const char* b) { return !(a == b); }
bool operator<(const String& a, const char* b) { return compare_text(a.c_str(), b) < 0; }
bool operator<=(const String& a, const char* b) { return compare_text(a.c_str(), b) <= 0; }
bool operator>(const String& a, const char* b) { return compare_text(a.c_str(), b) > 0; }
bool operator>=(const String& a, const char* b) { return compare_text(a.c_str(), b) >= 0; }
bool operator==(const char* a, const String& b) { return a && compare_text(a, b.c_str()) == 0; }
bool operator!=(const char* a, const String& b) { return !(a == b); }
bool operator<(const char* a, const String& b) { return compare_text(a, b.c_str()) < 0; }
bool operator<=(const char* a, const String& b) { return compare_text(a, b.c_str()) <= 0; }
bool operator>(const char* a, const String& b) { return compare_text(a, b.c_str()) > 0; }
bool operator>=(const char* a, const String& b) { return compare_text(a, b.c_str()) >= 0; }

std::ostream& operator<<(std::ostream& out, const String& s) { return out << s.c_str(); }

std::istream& operator>>(std::istream& in, String& s) {
    std::string word;
    in >> word;
    // A failed read leaves s as it was. Reaching the end of input right after a word is not a
    // failure, so the last word is still stored.
    if (in) s = word.c_str();
    return in;
}
