// The map kit's string: UTF-16 units in an exact, unshared block, copied on
// every assignment. Multibyte (const char*) arguments are code page 0.
#pragma once

namespace _zenmo_vi {

// A UTF-16 literal (u"...") as the units the kit's functions take.
inline const unsigned short* VStr16(const char16_t* s) { return reinterpret_cast<const unsigned short*>(s); }

class CVString {
 public:
  CVString() = default;
  CVString(const CVString& other);
  CVString(const char* text);
  CVString(const unsigned short* text);
  virtual ~CVString();

  CVString& operator=(const CVString& other);
  CVString& operator=(const char* text);
  CVString& operator=(const unsigned short* text);

  void Empty();
  int GetLength() const;
  bool IsEmpty() const;
  unsigned short GetAt(int index) const;
  void SetAt(int index, unsigned short unit);
  unsigned short operator[](int index) const;  // no range check
  unsigned short* GetBuffer(int index = 0) const;  // no range check
  operator const unsigned short*() const { return m_pData; }
  const unsigned short* GetString() const { return m_pData; }
  // Resizes to exactly len units (zeros after the kept ones) for the caller
  // to fill; len of 0 or less empties the string and gives null.
  unsigned short* GetBufferSetLength(int len);

  int Compare(const CVString& other) const;
  int Compare(const unsigned short* text) const;
  int Compare(const char* text) const;
  int CompareNoCase(const CVString& other) const;
  int CompareNoCase(const unsigned short* text) const;
  int CompareNoCase(const char* text) const;
  int operator==(const CVString& other) const { return Compare(other) == 0 ? 1 : 0; }
  int operator!=(const CVString& other) const { return Compare(other) != 0 ? 1 : 0; }
  bool operator<(const CVString& other) const { return Compare(other) < 0; }

  CVString Mid(int start, int count) const;
  CVString Mid(int start) const;
  CVString Left(int count) const;
  CVString Right(int count) const;

  CVString& operator+=(const CVString& other);
  CVString& operator+=(const char* text);
  CVString& operator+=(const unsigned short* text);
  CVString& operator+=(unsigned short unit);
  CVString operator+(const CVString& other) const;
  CVString operator+(const char* text) const;
  CVString operator+(const unsigned short* text) const;

  void MakeUpper();
  void MakeLower();
  void MakeReverse();
  void TrimLeft();
  void TrimLeft(unsigned short unit);
  void TrimLeft(const unsigned short* set);
  void TrimRight();
  void TrimRight(unsigned short unit);
  void TrimRight(const unsigned short* set);

  int Find(unsigned short unit, int start = 0) const;
  int Find(const unsigned short* sub, int start = 0) const;
  int Find(const char* sub, int start = 0) const;
  int ReverseFind(unsigned short unit) const;
  int FindOneOf(const unsigned short* set) const;  // set must not be null

  int Replace(unsigned short oldUnit, unsigned short newUnit);
  int Replace(const unsigned short* oldText, const unsigned short* newText);
  int ReplaceAll(const unsigned short* oldText, const unsigned short* newText);
  int Delete(int index, int count = 1);
  int Insert(int index, unsigned short unit);
  int Insert(int index, const unsigned short* text);

  // At most 511 units; an empty result empties the string.
  void Format(const unsigned short* format, ...);

 private:
  bool AllocBuffer(int n);  // zero-filled; does not free an existing buffer
  void FreeBuffer();
  // Replaces the text by the zero-terminated units at text (a new block).
  bool AssignUnits(const unsigned short* text, int n);

  unsigned short* m_pData = nullptr;
};

CVString operator+(const char* left, const CVString& right);
CVString operator+(const unsigned short* left, const CVString& right);

}  // namespace _zenmo_vi
