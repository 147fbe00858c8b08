#include "net/curl_support.h"

#include <array>
#include <mutex>

namespace qm {

void ensureCurlGlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlEasy makeCurlEasy() {
    ensureCurlGlobalInit();
    return CurlEasy(curl_easy_init());
}

bool appendSlist(CurlSlist& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) return false;
    // curl_slist_append returns the head, which stays the same once the list exists.
    list.release();
    list.reset(grown);
    return true;
}

namespace {

// One mutex per kind of shared data, so a cookie lookup never waits for a DNS entry.
struct ShareLocks {
    std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes;
};

void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<ShareLocks*>(user)->mutexes.at(static_cast<std::size_t>(data)).lock();
}

void unlockShare(CURL*, curl_lock_data data, void* user) {
    static_cast<ShareLocks*>(user)->mutexes.at(static_cast<std::size_t>(data)).unlock();
}

}  // namespace

CURLSH* cookieStoreShare() {
    // Lives for the whole process: abandoned transfers may still use it while the process ends.
    static CURLSH* share = [] {
        ensureCurlGlobalInit();
        static ShareLocks locks;
        CURLSH* made = curl_share_init();
        if (made == nullptr) return made;
        curl_share_setopt(made, CURLSHOPT_LOCKFUNC, lockShare);
        curl_share_setopt(made, CURLSHOPT_UNLOCKFUNC, unlockShare);
        curl_share_setopt(made, CURLSHOPT_USERDATA, &locks);
        curl_share_setopt(made, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        curl_share_setopt(made, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        return made;
    }();
    return share;
}

void attachCookieStore(CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_SHARE, cookieStoreShare());
    // An empty file name switches the cookie engine on without reading any file.
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
}

std::string curlFailureText(CURLcode code, const char* errorBuffer) {
    std::string text = curl_easy_strerror(code);
    if (errorBuffer != nullptr && errorBuffer[0] != '\0') {
        text += " (";
        text += errorBuffer;
        text += ")";
    }
    return text;
}

}  // namespace qm
