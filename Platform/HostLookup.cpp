/*
 * Resolves a host's name to addresses, or its address to names, and keeps the answer in the host
 * object. StartInfoResolution blocks in getaddrinfo or getnameinfo when no client is set;
 * otherwise it makes a Query, which drives c-ares from the run loop. The result callbacks of
 * c-ares end in Query::Done, which posts a closure that moves the results into the host and runs
 * the client through Finish. A host owns at most one Query, so destroying that cancels the
 * look-up, and a generation number keeps a late closure away from its successor.
 */
#include "Platform/HostLookup.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include <ares.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <strings.h>

#include "Platform/StreamErrorDomains.h"

namespace Platform {

namespace {

StreamError NetDBError(int code) {
    return StreamError{kCFStreamErrorDomainNetDB, code};
}

// c-ares statuses as the platform's codes.
StreamError FromAresStatus(int status) {
    switch (status) {
    case ARES_ENOTFOUND:
    case ARES_EBADNAME:
    case ARES_ENONAME:
        return NetDBError(kNetDBHostNotFound);
    case ARES_ENODATA:
        return NetDBError(kNetDBNoAddress);
    case ARES_ETIMEOUT:
    case ARES_ECONNREFUSED:
    case ARES_ESERVFAIL:
        return NetDBError(kNetDBTryAgain);
    case ARES_ENOMEM:
        return NetDBError(kNetDBNoMemory);
    default:
        return NetDBError(kNetDBFailure);
    }
}

// getaddrinfo's and getnameinfo's codes as the platform's.
StreamError FromResolverCode(int code) {
    switch (code) {
    // The one case that reads errno, so the function has to be called straight after the failing
    // getaddrinfo or getnameinfo.
    case EAI_SYSTEM:
        return StreamError{1, errno};
    case EAI_NONAME:
        return NetDBError(kNetDBHostNotFound);
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
        return NetDBError(kNetDBNoAddress);
    case EAI_AGAIN:
        return NetDBError(kNetDBTryAgain);
    case EAI_MEMORY:
        return NetDBError(kNetDBNoMemory);
    default:
        return NetDBError(kNetDBFailure);
    }
}

// A name in the "invalid." domain, which no name server may be asked about.
bool IsInvalidDomainName(std::string name) {
    // Trailing dots only mark a name as fully qualified: "printer.invalid." is tested as
    // "printer.invalid".
    while (!name.empty() && name.back() == '.')
        name.pop_back();
    static const std::string kInvalid = "invalid";
    if (name.size() < kInvalid.size())
        return false;
    const std::string last = name.substr(name.size() - kInvalid.size());
    if (strcasecmp(last.c_str(), kInvalid.c_str()) != 0)
        return false;
    // The match has to be a whole label: in "a.invalid" a dot precedes it, while "notinvalid" has
    // a t there and is an ordinary name.
    return name.size() == kInvalid.size() || name[name.size() - kInvalid.size() - 1] == '.';
}

// A name that is an address written out (IPv4 dotted or IPv6), as the socket address it names.
bool NumericAddress(const std::string& name, sockaddr_storage* address) {
    *address = sockaddr_storage{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(address);
    if (inet_pton(AF_INET, name.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        return true;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(address);
    if (inet_pton(AF_INET6, name.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        return true;
    }
    return false;
}

void InitialiseAresOnce() {
    static std::once_flag once;
    std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

} // namespace

// One asynchronous look-up: its own resolver channel, whose sockets and time-out are sources of
// the loop. Destroying it cancels the look-up.
struct HostLookup::Query {
    Query(std::weak_ptr<HostLookup> owner, RunLoop& loop, InfoType type, std::uint64_t generation)
        : mOwner(std::move(owner)), mLoop(loop), mType(type), mGeneration(generation) {}

    // The flag goes up first because ares_destroy calls back into this object, both for the
    // pending query and for the sockets it closes. SocketState then leaves mSources alone, and the
    // loop below removes every source still listed.
    ~Query() {
        mDestroying = true;
        if (mChannel)
            ares_destroy(mChannel); // runs the pending callback with ARES_EDESTRUCTION: ignored
        for (auto& entry : mSources)
            mLoop.RemoveSource(entry.second);
        if (mTimer)
            mLoop.RemoveSource(mTimer);
    }

    int Initialise() {
        ares_options options{};
        options.sock_state_cb = &SocketState;
        options.sock_state_cb_data = this;
        return ares_init_options(&mChannel, &options, ARES_OPT_SOCK_STATE_CB);
    }

    // c-ares calls this when its interest in a socket changes. Both flags zero means it has
    // finished with the socket, so the source goes; otherwise a known socket gets its new events
    // and an unknown one a new source.
    static void SocketState(void* data, ares_socket_t socket, int readable, int writable) {
        auto* query = static_cast<Query*>(data);
        if (query->mDestroying)
            return;
        const unsigned events = (readable ? RunLoop::Readable : 0u) | (writable ? RunLoop::Writable : 0u);
        auto found = query->mSources.find(socket);
        if (!events) {
            if (found != query->mSources.end()) {
                query->mLoop.RemoveSource(found->second);
                query->mSources.erase(found);
            }
            return;
        }
        if (found != query->mSources.end()) {
            query->mLoop.SetFileDescriptorEvents(found->second, events);
            return;
        }
        query->mSources[socket] =
            query->mLoop.AddFileDescriptor(socket, events, [query, socket](unsigned ready) {
                // A direction that is not ready is passed as ARES_SOCKET_BAD so that c-ares skips
                // it. An answer found in this call only reaches Done, which posts, so the query
                // still exists for the UpdateTimer after it.
                ares_process_fd(query->mChannel, (ready & RunLoop::Readable) ? socket : ARES_SOCKET_BAD,
                                (ready & RunLoop::Writable) ? socket : ARES_SOCKET_BAD);
                query->UpdateTimer();
            });
    }

    void UpdateTimer() {
        if (mDone || !mChannel)
            return;
        timeval wait{};
        // A null result means that no query is pending, so there is nothing to time out. Otherwise
        // a wait of 2 s and 500000 us puts the deadline 2.5 s from now.
        if (!ares_timeout(mChannel, nullptr, &wait)) {
            if (mTimer)
                mLoop.DisarmTimer(mTimer);
            return;
        }
        const auto deadline = RunLoop::Clock::now() + std::chrono::seconds(wait.tv_sec) +
                              std::chrono::microseconds(wait.tv_usec);
        if (mTimer) {
            mLoop.SetTimerDeadline(mTimer, deadline);
        } else {
            mTimer = mLoop.AddTimer(deadline, RunLoop::Clock::duration::zero(), [this] {
                ares_process_fd(mChannel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
                UpdateTimer();
            });
        }
    }

    // The resolver's answer, kept until the loop hands it to the host.
    void Done(StreamError error) {
        if (mDestroying || mDone)
            return;
        mDone = true;
        mError = error;
        std::weak_ptr<HostLookup> owner = mOwner;
        const std::uint64_t generation = mGeneration;
        // The closure holds no pointer to the query, which may be cancelled before the loop gets
        // here. It finds the query again through the host and accepts it only if the generation is
        // the one it was posted for.
        mLoop.Post([owner, generation] {
            auto host = owner.lock();
            if (!host || !host->mQuery || host->mQuery->mGeneration != generation)
                return; // cancelled or superseded
            // Taken out of the host before the client runs, so that the client can start another
            // look-up from its callback without destroying the one being delivered.
            std::unique_ptr<Query> query = std::move(host->mQuery);
            if (query->mType == InfoType::Addresses) {
                if (!query->mError.error) {
                    host->mAddresses = std::move(query->mAddresses);
                    host->mAddressesResolved = true;
                }
            } else if (!query->mError.error) {
                host->mNames = std::move(query->mNames);
                host->mNamesResolved = true;
            }
            const InfoType type = query->mType;
            const StreamError error = query->mError;
            // Frees the channel, its sources and its timer before the client is called; type and
            // error were copied out for that reason.
            query.reset();
            host->Finish(type, error);
        });
    }

    static void AddressesFound(void* data, int status, int, ares_addrinfo* result) {
        auto* query = static_cast<Query*>(data);
        if (status == ARES_SUCCESS && result)
            for (ares_addrinfo_node* node = result->nodes; node; node = node->ai_next) {
                // An address longer than sockaddr_storage would overrun the copy below, so it is
                // left out and the others are kept.
                if (!node->ai_addr || node->ai_addrlen > socklen_t(sizeof(sockaddr_storage)))
                    continue;
                sockaddr_storage address{};
                std::memcpy(&address, node->ai_addr, node->ai_addrlen);
                query->mAddresses.push_back(address);
            }
        if (result)
            ares_freeaddrinfo(result);
        // These two statuses mean that the look-up was called off, which is not an answer for the
        // client.
        if (status != ARES_EDESTRUCTION && status != ARES_ECANCELLED)
            query->Done(status == ARES_SUCCESS ? StreamError{} : FromAresStatus(status));
    }

    static void NameFound(void* data, int status, int, char* node, char*) {
        auto* query = static_cast<Query*>(data);
        if (status == ARES_SUCCESS && node && *node)
            query->mNames.push_back(node);
        if (status != ARES_EDESTRUCTION && status != ARES_ECANCELLED)
            query->Done(status == ARES_SUCCESS ? StreamError{} : FromAresStatus(status));
    }

    // Weak, because the host owns the query and a strong pointer back would keep both alive.
    std::weak_ptr<HostLookup> mOwner;
    RunLoop& mLoop;
    InfoType mType;
    std::uint64_t mGeneration;
    ares_channel mChannel = nullptr;
    std::map<ares_socket_t, RunLoop::SourceID> mSources;
    RunLoop::SourceID mTimer = 0;
    bool mDestroying = false;
    bool mDone = false;
    StreamError mError;
    std::vector<sockaddr_storage> mAddresses;
    std::vector<std::string> mNames;
};

std::shared_ptr<HostLookup> HostLookup::CreateWithName(const std::string& name) {
    std::shared_ptr<HostLookup> host(new HostLookup);
    host->mName = name;
    return host;
}

std::shared_ptr<HostLookup> HostLookup::CreateWithAddress(const sockaddr_in& address) {
    std::shared_ptr<HostLookup> host(new HostLookup);
    host->mAddress = address;
    host->mHasAddress = true;
    return host;
}

// Defined here, where Query is complete, as the unique_ptr to it needs.
HostLookup::~HostLookup() = default;

// A look-up under way goes on when the client is cleared: its answer is still stored in the host,
// and Finish then calls nobody.
bool HostLookup::SetClient(ClientCallback callback) {
    mClient = std::move(callback);
    return true;
}

void HostLookup::ScheduleWithRunLoop(RunLoop& loop) {
    mLoop = &loop;
}

void HostLookup::UnscheduleFromRunLoop() {
    mLoop = nullptr;
}

bool HostLookup::StartInfoResolution(InfoType type, StreamError* error) {
    static std::uint64_t sGeneration = 0;
    CancelInfoResolution();
    *error = StreamError{};
    const bool byName = type == InfoType::Addresses;
    if (byName ? mHasAddress : !mHasAddress) {
        // An address is resolved to names only, a name to addresses only.
        *error = NetDBError(kNetDBHostNotFound);
        return false;
    }
    if (byName && IsInvalidDomainName(mName)) {
        mAddresses.clear();
        mAddressesResolved = false;
        if (!mClient) {
            *error = NetDBError(kNetDBHostNotFound);
            return false;
        }
        // The answer still waits for the loop, as every asynchronous one does.
        RunLoop& loop = mLoop ? *mLoop : RunLoop::Current();
        // No channel is made; the query only carries the failure through the same posted path.
        mQuery = std::make_unique<Query>(weak_from_this(), loop, type, ++sGeneration);
        mQuery->Done(NetDBError(kNetDBHostNotFound));
        return true;
    }

    if (byName) {
        mAddresses.clear();
        mAddressesResolved = false;
    } else {
        mNames.clear();
        mNamesResolved = false;
    }

    if (!mClient) {
        if (byName) {
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            // Without a socket type getaddrinfo lists an address once per type, so it would come
            // up several times.
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* result = nullptr;
            const int code = getaddrinfo(mName.c_str(), nullptr, &hints, &result);
            if (code != 0) {
                *error = FromResolverCode(code);
                return false;
            }
            for (addrinfo* entry = result; entry; entry = entry->ai_next) {
                if (!entry->ai_addr || entry->ai_addrlen > socklen_t(sizeof(sockaddr_storage)))
                    continue;
                sockaddr_storage address{};
                std::memcpy(&address, entry->ai_addr, entry->ai_addrlen);
                mAddresses.push_back(address);
            }
            freeaddrinfo(result);
            mAddressesResolved = true;
        } else {
            char name[NI_MAXHOST];
            // NI_NAMEREQD makes an address without a name an error; otherwise its digits would
            // come back as the name.
            const int code = getnameinfo(reinterpret_cast<const sockaddr*>(&mAddress), sizeof mAddress, name,
                                         sizeof name, nullptr, 0, NI_NAMEREQD);
            if (code != 0) {
                *error = FromResolverCode(code);
                return false;
            }
            mNames.assign(1, name);
            mNamesResolved = true;
        }
        return true;
    }

    RunLoop& loop = mLoop ? *mLoop : RunLoop::Current();
    // Held locally until c-ares is set up, so a failure there leaves the host without a query.
    auto query = std::make_unique<Query>(weak_from_this(), loop, type, ++sGeneration);
    // An address written out needs no resolver: asked as a name it would go to the name servers,
    // and a lost datagram would hold the connection for their five-second time-out.
    sockaddr_storage numeric;
    if (byName && NumericAddress(mName, &numeric)) {
        query->mAddresses.push_back(numeric);
        mQuery = std::move(query);
        mQuery->Done(StreamError{});
        return true;
    }
    InitialiseAresOnce();
    const int status = query->Initialise();
    if (status != ARES_SUCCESS) {
        *error = FromAresStatus(status);
        return false;
    }
    mQuery = std::move(query);
    // Stays valid through the calls below even when they answer at once, since Done only posts and
    // the query leaves mQuery later, from the loop.
    Query* const started = mQuery.get();
    // A name in the hosts file is answered inside these calls; the answer still waits for the loop.
    if (byName) {
        ares_addrinfo_hints hints{};
        // CARES_HOSTS, when set, names the hosts file (the tests answer names from one of theirs).
        hints.ai_flags = ARES_AI_ENVHOSTS;
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        ares_getaddrinfo(started->mChannel, mName.c_str(), nullptr, &hints, &Query::AddressesFound, started);
    } else {
        ares_getnameinfo(started->mChannel, reinterpret_cast<const sockaddr*>(&mAddress), sizeof mAddress,
                         ARES_NI_LOOKUPHOST | ARES_NI_NAMEREQD, &Query::NameFound, started);
    }
    // The call above may have sent a datagram whose time-out is now known; if the answer is
    // already in, this does nothing.
    started->UpdateTimer();
    return true;
}

// An answer already posted is dropped too, as its closure finds no query or one of another
// generation.
void HostLookup::CancelInfoResolution() {
    mQuery.reset();
}

const std::vector<sockaddr_storage>& HostLookup::GetAddressing(bool* resolved) const {
    *resolved = mAddressesResolved;
    return mAddresses;
}

const std::vector<std::string>& HostLookup::GetNames(bool* resolved) const {
    *resolved = mNamesResolved;
    return mNames;
}

void HostLookup::Finish(InfoType type, StreamError error) {
    if (!mClient)
        return;
    // The client may release the last reference to this host; the local one lets the call finish
    // first.
    const std::shared_ptr<HostLookup> keep = shared_from_this();
    const ClientCallback client = mClient; // the client may clear itself
    client(type, error);
}

} // namespace Platform
