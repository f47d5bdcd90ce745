// `vantrel ca init [--force] | show | export`: argv as main received it, argv[1] == "ca".
#pragma once

namespace vantrel::tls {

int CaCommand(int argc, char** argv);

}  // namespace vantrel::tls
