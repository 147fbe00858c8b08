#pragma once

// Internal to net/: RAII wrappers over libcurl handles and the process-wide curl state.

#include <curl/curl.h>

#include <memory>
#include <string>

namespace qm {

// curl_global_init runs once per process, whichever thread gets here first.
void ensureCurlGlobalInit();

struct CurlEasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlSlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

// A fresh easy handle (after global initialisation); null when curl cannot make one.
CurlEasy makeCurlEasy();

// Appends one line to `list`; false when curl cannot allocate.
bool appendSlist(CurlSlist& list, const std::string& line);

// The share that holds the process-wide cookie store (thread-safe through its lock
// callbacks). Attach it to an easy handle and enable the cookie engine to use the store.
CURLSH* cookieStoreShare();

// Lets an easy handle read and write the process-wide cookie store.
void attachCookieStore(CURL* easy);

// libcurl's text for a failed transfer, with the detail of its error buffer when there is one:
// "Couldn't connect to server (Failed to connect to 127.0.0.1 port 1: Connection refused)".
std::string curlFailureText(CURLcode code, const char* errorBuffer);

}  // namespace qm
