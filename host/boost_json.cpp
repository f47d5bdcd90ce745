// Boost.JSON's compiled part, once for every program that links the host (Debian packages its
// headers only): the proxy's status in JSON and `vantrel stats`, which reads it.
#include <boost/json/src.hpp>
