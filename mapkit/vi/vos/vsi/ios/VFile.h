// The map kit's file: a buffered binary file opened by a UTF-16 path, with
// 32-bit positions and lengths, and the static path operations.
#pragma once

#include <cstdio>

#include "mapkit/vi/vos/VTempl.h"
#include "mapkit/vi/vos/vbase/VString.h"
#include "mapkit/vi/vos/vbase/VUtil.h"

namespace _zenmo_vi {

class CVFile {
 public:
  // Low three bits: 1 read, 2 write, 4 read and write; kCreate with 2 or 4
  // creates (or empties) the file. Other bits are accepted and ignored.
  enum : unsigned { kRead = 1, kWrite = 2, kReadWrite = 4, kCreate = 0x1000 };
  enum { kSeekBegin = 0, kSeekCurrent = 1, kSeekEnd = 2 };

  CVFile() = default;
  virtual ~CVFile();
  CVFile(const CVFile&) = delete;
  CVFile& operator=(const CVFile&) = delete;

  // Closes any open stream first. 1 on success, 0 on failure (closed).
  int Open(const CVString& path, unsigned mode);
  void Close();
  bool IsOpened() const { return m_hHandle != nullptr; }
  unsigned Read(void* buffer, unsigned len);
  unsigned Write(const void* data, unsigned len);
  void Flush();
  // New position, or -1 when closed.
  int Seek(int offset, int whence);
  int GetPosition();
  void SeekToBegin();
  int SeekToEnd();
  // Length of the file; the position stays where it was.
  int GetLength();
  // Grows the file to newLength bytes (never shrinks); 1 on success.
  int SetLength(unsigned newLength);

  // Paths are zero-terminated UTF-16 (a CVString converts to one).
  static bool IsFileExist(const unsigned short* path);
  static bool IsDirectoryExist(const unsigned short* path);
  // Creates the folder with every missing parent.
  static bool CreateDirectory(const unsigned short* path);
  static bool Remove(const unsigned short* path);
  // Moves from to to; refuses an existing target and never harms it.
  static bool Rename(const unsigned short* from, const unsigned short* to);
  // Moves from onto to in one step, replacing an existing target; both lie in
  // one folder. A missing source fails and leaves the target alone.
  static bool Replace(const unsigned short* from, const unsigned short* to);
  // Copies from to to; refuses an existing target.
  static bool Copy(const unsigned short* from, const unsigned short* to);
  // Cuts an existing file back to its first length bytes; a file no longer
  // than that stays as it is (true).
  static bool Truncate(const unsigned short* path, unsigned length);
  static int GetFileSize(const CVString& path);
  // Status-change, modification and access times; null outputs are skipped.
  static int GetFileTime(const CVString& path, tagVTime* statusChange, tagVTime* modification,
                         tagVTime* access);
  static int GetFileTimeSeconds(const CVString& path, int* statusChange, int* modification, int* access);
  // Appends the folder's entry names (not "." and "..") to an empty array;
  // returns the array's count.
  static int GetDir(const CVString& folder, CVArray<CVString>& names);
  // As GetDir, keeping names that end with the extension ("dat" or ".dat").
  static int GetDirFiles(const CVString& folder, const CVString& extension, CVArray<CVString>& names);

  // Start and stop of the file layer for the engine; nothing to do.
  static int GlobalInit() { return 1; }
  static void GlobalUnInit() {}

 private:
  FILE* m_hHandle = nullptr;
  unsigned m_nMode = 0;
};

}  // namespace _zenmo_vi
