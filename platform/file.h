// The file object: a POSIX descriptor opened on an existing file.
//
// Open reports failure through its result and an error record; every other
// operation throws CFileException when the system reports an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>

class CFileException : public std::exception {
  public:
    enum Cause { none = 0, generic, fileNotFound, accessDenied, badSeek, diskFull, hardIO };

    CFileException(int cause = none, long lOsError = -1) : m_cause(cause), m_lOsError(lOsError) {}
    const char* what() const noexcept override { return "file error"; }

    int m_cause;
    long m_lOsError; // errno, or -1 when no system error applies
};

class CFile {
  public:
    enum OpenFlags : unsigned { modeRead = 0x0, modeReadWrite = 0x2, typeBinary = 0x0 };

    constexpr CFile() = default;
    ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // Opens an existing file; never creates, truncates or extends it.
    bool Open(const char* pszFileName, unsigned nOpenFlags, CFileException* pError);
    // Reads up to nCount bytes; 0 at the end of the file.
    std::size_t Read(void* pBuf, std::size_t nCount);
    // Writes nCount bytes; a short write throws.
    void Write(const void* pBuf, std::size_t nCount);
    // Moves by lOff from the current position and returns the new position.
    std::int64_t Seek(std::int64_t lOff);
    void Close();

    bool IsOpen() const { return m_hFile != -1; }

  private:
    int m_hFile = -1;
    bool m_bCloseOnDelete = false;
};
