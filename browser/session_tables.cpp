/*
 * Implements the shared table functions: the kind number of a stored setting, the process-wide
 * table set, purging one connection's records, and reading or changing a connection's domain
 * state. Each function goes through Guarded::with and holds at most one table lock at a time.
 */
#include "browser/session_tables.h"

namespace qm {

int32_t SessionSetting::kind() const {
    // Variant order follows the kind numbers, with the two kind-7 forms side by side.
    static constexpr int32_t kKinds[] = {1, 2, 3, 4, 5, 6, 7, 7, 8, 9, 10};
    // The variant index selects the slot, so index 6 (screen and page size) and index 7 (device
    // metrics) both give 7, and index 10 (mobile) gives 10. A new variant alternative needs a
    // matching entry here, or the index runs past the table.
    return kKinds[value.index()];
}

SessionTables& sessionTables() {
    // Never destroyed: pool threads may dispatch events while the process exits.
    static SessionTables* tables = new SessionTables;
    return *tables;
}

void purgeConnectionTables(int32_t connectionKey) {
    // Each table is locked and cleared in turn, never two locks at once, so a reader of one table
    // may briefly see others already purged.
    SessionTables& t = sessionTables();
    t.contexts.with([&](auto& records) { eraseConnection(records, connectionKey); });
    t.frameLoads.with([&](auto& records) { eraseConnection(records, connectionKey); });
    t.interceptionHandlers.with([&](auto& records) { eraseConnection(records, connectionKey); });
    t.interceptionRules.with([&](auto& records) { eraseConnection(records, connectionKey); });
    t.pausedHandlers.with([&](auto& records) { eraseConnection(records, connectionKey); });
    t.webSocketHandlers.with([&](auto& records) { eraseConnection(records, connectionKey); });
    t.breakpoints.with([&](auto& records) { eraseConnection(records, connectionKey); });
    t.handlers.with([&](HandlerTables& h) {
        eraseConnection(h.fileChooser, connectionKey);
        eraseConnection(h.download, connectionKey);
        eraseConnection(h.dialogOpening, connectionKey);
        eraseConnection(h.dialogClosed, connectionKey);
        eraseConnection(h.console, connectionKey);
    });
    t.sessionSettings.with(
        [&](SessionSettingsTable& s) { eraseConnection(s.records, connectionKey); });
    t.domains.with([&](auto& records) { eraseConnection(records, connectionKey); });
}

DomainState domainStateOf(int32_t connectionKey) {
    return sessionTables().domains.with([&](std::vector<DomainState>& records) {
        // When no record exists, the all-off default is copied and its key is then set, so the
        // result always names the connection asked for.
        DomainState state = firstOfConnection(records, connectionKey);
        state.connectionKey = connectionKey;
        return state;
    });
}

DomainState changeDomainState(int32_t connectionKey,
                              const std::function<void(DomainState&)>& change) {
    return sessionTables().domains.with([&](std::vector<DomainState>& records) {
        for (auto& r : records) {
            if (r.connectionKey == connectionKey) {
                change(r);
                return r;
            }
        }
        // A connection without a record gets a fresh default state, which is changed and then
        // appended. The returned value is a copy taken under the lock.
        DomainState state;
        state.connectionKey = connectionKey;
        change(state);
        records.push_back(state);
        return state;
    });
}

}  // namespace qm
