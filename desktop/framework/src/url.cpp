// Boost.URL is used header-only; its definitions are compiled here, once for the whole program.
#include <boost/url/src.hpp>
