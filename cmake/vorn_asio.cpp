// The networking library's and its HTTP/WebSocket layer's own functions, compiled once. Without
// this every object that included their headers generated them again (socket operations, the
// reactor, the TLS context, the HTTP field table and parser), a tenth or more of those objects'
// compile under the sanitizers. Their users see them declared only, through the definitions
// that vorn_asio gives every target linking Boost's headers (VornLibrary.cmake).
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
