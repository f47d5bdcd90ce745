// Replacing a file so that readers see the old content or the new, never a part: the new content
// goes to a temporary file beside the target, is flushed to disk and renamed over the target.
#ifndef VANTREL_HOST_ATOMIC_FILE_H
#define VANTREL_HOST_ATOMIC_FILE_H

#include <string>

namespace vantrel {
namespace host {

// False with *error set when any step fails; the target is then as it was, and the temporary
// file is gone. A new file gets mode 0644 (less the umask); a replaced one keeps its mode.
bool WriteFileAtomically(const std::string& path, const std::string& content, std::string* error);

// Creates the directory that holds path, and its parents, as needed (mode 0700 for new ones).
bool MakeParentDirectories(const std::string& path);

}  // namespace host
}  // namespace vantrel

#endif
