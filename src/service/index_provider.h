#pragma once
// Hands each worker thread its own connection to the current index. A new
// index is switched in by set(): every thread opens it at its next request
// and drops its connection to the old one, so requests already running
// finish on the old index and none ever sees half of an import.
#include "filmlist/film_index.h"

#include <QMutex>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

namespace kirondo::service {

class IndexProvider {
public:
    using Opener = std::function<Result<std::unique_ptr<filmlist::FilmIndex>>()>;

    IndexProvider();
    IndexProvider(const IndexProvider &) = delete;
    IndexProvider &operator=(const IndexProvider &) = delete;

    // Switches to a new index; opener is called once on each thread that
    // asks for it. Thread-safe.
    void set(Opener opener);
    bool available() const { return m_generation.load() > 0; }
    int generation() const { return m_generation.load(); }

    // The calling thread's own index of the current generation; fails when
    // there is none or it cannot be opened.
    Result<filmlist::FilmIndex *> forThisThread();

    // Opens an index file by path.
    static Opener fileOpener(const QString &path);

private:
    const quint64 m_id; // unique over the run, so a thread's cache never mixes two providers
    std::atomic<int> m_generation{0};
    mutable QMutex m_mutex;
    std::shared_ptr<Opener> m_opener;
};

} // namespace kirondo::service
