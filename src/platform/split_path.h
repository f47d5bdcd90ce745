// A path split into its parts, with the short (8.3) forms of the path and of its directory. Every
// buffer is zero-filled at construction and at the start of every SplitPath.
#ifndef VANTREL_PLATFORM_SPLIT_PATH_H
#define VANTREL_PLATFORM_SPLIT_PATH_H

namespace vantrel {

// The runtime's _splitpath: drive ("C:", on Windows only), directory with its separators, file name
// without extension, extension with its dot. Separators are '/' and, on Windows, '\\'. Every output
// may be null; drive holds 3 bytes, the others 256, and a part that does not fit is cut to its
// buffer.
void SplitPathParts(const char* path, char* drive, char* dir, char* fileName, char* extension);

class CSplitPath {
public:
    // Splits path at once (null or empty: the executable's path); the result is not kept.
    explicit CSplitPath(const char* path = nullptr);
    virtual ~CSplitPath();

    // False, with a trace line, when the path has more than 259 characters, when the executable's
    // path cannot be had, or when a short form cannot be had (the path does not exist); the long
    // parts filled by then keep their contents.
    bool SplitPath(const char* path);
    const char* GetShortDirectory() const { return m_szShortDirectory; }

    char m_szFullPath[260];
    char m_szShortFullPath[260];
    char m_szDirectory[260];       // drive and directory, with the directory's trailing separator
    char m_szShortDirectory[260];
    char m_szDrive[3];
    char m_szDir[256];             // with leading and trailing separator
    char m_szFileName[256];        // without extension
    char m_szExtension[256];       // with its dot
};

}  // namespace vantrel

#endif
