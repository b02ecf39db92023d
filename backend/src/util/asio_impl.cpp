// The one translation unit that compiles Boost.Asio (its TLS part included) and Boost.Beast for every
// program that links this library; every other unit sees their declarations only.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
