#pragma once
// The framework's text: a CObject that is also a standard string, with the classic framework
// interface. A null C string counts as empty in appends and as below every text in
// comparisons; an index outside the text stops the program with the condition's text.

#include "framework/base/Object.h"

#include <iosfwd>
#include <string>
#include <vector>

class String : public CObject, public std::string {
public:
    String();
    String(const char* text);   // null gives the empty text
    String(const char* text, unsigned len);
    String(unsigned n, char ch);
    String(const String& other);
    String(const std::string& s, unsigned pos, unsigned n);
    ~String() override;

    int OnCreate() override;
    void OnDestroy() override;

    String& TrimLeft(const char* chars);
    String& TrimRight(const char* chars);
    String& Trim(const char* chars);
    int Find(const char* s, int start = 0) const;
    int Find(char ch, int start = 0) const;
    String& Replace(char from, char to);
    // Each occurrence left to right; the inserted text is never searched again.
    String& Replace(const char* from, const char* to);
    // Grows the text to n bytes (new bytes 0) when shorter; n < 0 leaves the size.
    char* GetBuffer(int n);
    // Replaces the text by the formatted output, whatever its length.
    String& Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    const char& GetAt(int i) const;
    void SetAt(int i, char ch);
    char& operator[](int i);
    const char& operator[](int i) const;
    int GetLength() const { return static_cast<int>(size()); }
    bool IsEmpty() const { return empty(); }
    void Empty() { clear(); }
    String& ToLower();
    String& ToUpper();
    int Compare(const String& other) const;
    int Compare(const char* other) const;
    int CompareNoCase(const String& other) const;
    int CompareNoCase(const char* other) const;
    String Mid(int first, int count) const;
    String Mid(int first) const;
    // The maximal runs of bytes not in delims; null delims gives the whole text.
    std::vector<String> Tokenize(const char* delims) const;

    String& operator=(const String& other);
    String& operator=(const char* text);
    String& operator=(char ch);
    String& operator+=(const String& other);
    String& operator+=(const char* text);
    String& operator+=(char ch);
};

String operator+(const String& a, const String& b);
String operator+(const String& a, const char* b);
String operator+(const String& a, char b);
String operator+(const char* a, const String& b);
String operator+(char a, const String& b);

bool operator==(const String& a, const String& b);
bool operator!=(const String& a, const String& b);
bool operator<(const String& a, const String& b);
bool operator<=(const String& a, const String& b);
bool operator>(const String& a, const String& b);
bool operator>=(const String& a, const String& b);
bool operator==(const String& a, const char* b);
bool operator!=(const String& a, const char* b);
bool operator<(const String& a, const char* b);
bool operator<=(const String& a, const char* b);
bool operator>(const String& a, const char* b);
bool operator>=(const String& a, const char* b);
bool operator==(const char* a, const String& b);
bool operator!=(const char* a, const String& b);
bool operator<(const char* a, const String& b);
bool operator<=(const char* a, const String& b);
bool operator>(const char* a, const String& b);
bool operator>=(const char* a, const String& b);

std::ostream& operator<<(std::ostream& out, const String& s);
std::istream& operator>>(std::istream& in, String& s);
