// Asking the user's running proxy for its status: found through its pid file, reached at the
// address the file is named after, asked for /status.json over loopback. The proxy
// answers that page to its own user only (it checks the owner of the client's socket).
#ifndef VANTREL_HOST_RUNNING_PROXY_H
#define VANTREL_HOST_RUNNING_PROXY_H

#include <string>

namespace vantrel {
namespace host {

// The status as the proxy sends it (JSON). False with *error saying why: no running proxy (and
// why not), no address file, or the proxy did not answer within the time.
bool FetchRunningProxyStatus(std::string* json, std::string* error, int timeoutSeconds = 5);

}  // namespace host
}  // namespace vantrel

#endif
