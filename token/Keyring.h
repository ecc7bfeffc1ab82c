#pragma once
// The API Key and Secret Key kept in the system keyring (QtKeychain: the Secret Service, or
// KWallet on KDE), never in a file: one entry labelled with the program's name holds both.
// There is no fallback: a keyring that is missing, locked or refuses keeps nothing, and the
// caller is told why.
//
// Every operation is asynchronous, as the keyring's own jobs are: `done` runs once, from the
// event loop of the thread that started it, with the outcome or, at the latest when the time
// limit has passed, with Unavailable. It is not called once `context` has been destroyed. A
// job the keyring never answers is left to end on its own; its answer is then dropped.

#include <QObject>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace token {

struct StoredKeys {
    std::string apiKey;
    std::string secretKey;
};

struct KeyringOutcome {
    enum class Status : std::uint8_t {
        Done,         // read: keys holds them; store, erase: done
        NotFound,     // read: nothing stored; erase: nothing was there (also done)
        Unavailable,  // no keyring, locked, refused, cancelled, or no answer in time
    };
    Status status = Status::Unavailable;
    StoredKeys keys;
    std::string reason;  // Unavailable: the keyring's own words, or the time limit
};

using KeyringDone = std::function<void(const KeyringOutcome&)>;

// The name of the keyring entry, which the keyring shows as its label.
inline constexpr const char* kKeyringService = "Pellavine";

// How long a keyring job may take: long enough for the user to answer an unlock prompt.
inline constexpr std::chrono::milliseconds kKeyringLimit{30000};

void ReadStoredKeys(QObject* context, std::chrono::milliseconds limit, KeyringDone done);
void StoreKeys(QObject* context, const StoredKeys& keys, std::chrono::milliseconds limit,
               KeyringDone done);
void EraseStoredKeys(QObject* context, std::chrono::milliseconds limit, KeyringDone done);

// The read for a program that runs no event loop of its own (the cli): runs one locally on
// the calling thread until the read ends or the limit passes.
KeyringOutcome ReadStoredKeysNow(std::chrono::milliseconds limit);

}  // namespace token
