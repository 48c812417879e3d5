/*
 * Caches one open index per thread and provider, tagged with the generation it was opened for.
 * set() swaps the opener and raises the number; the opening itself happens in forThisThread(), on
 * the asking thread and outside the lock.
 */
#include "service/index_provider.h"

#include <QMutexLocker>
#include <unordered_map>

namespace kirondo::service {

namespace {

std::atomic<quint64> nextProviderId{1};

struct ThreadIndex {
    int generation = 0;
    std::unique_ptr<filmlist::FilmIndex> index;
};

// Per thread: provider id -> that thread's connection. Closed when the
// thread ends.
thread_local std::unordered_map<quint64, ThreadIndex> threadIndexes;

} // namespace

IndexProvider::IndexProvider()
    : m_id(nextProviderId.fetch_add(1)) {}

void IndexProvider::set(Opener opener) {
    QMutexLocker lock(&m_mutex);
    m_opener = std::make_shared<Opener>(std::move(opener));
    m_generation.fetch_add(1);
}

Result<filmlist::FilmIndex *> IndexProvider::forThisThread() {
    std::shared_ptr<Opener> opener;
    int generation = 0;
    {
        // Both are read under one lock so that they belong together; the shared copy keeps the
        // opener alive if set() replaces it meanwhile.
        QMutexLocker lock(&m_mutex);
        opener = m_opener;
        generation = m_generation.load();
    }
    if (!opener || generation == 0) return fail("no index yet");
    ThreadIndex &mine = threadIndexes[m_id];
    if (mine.generation != generation || !mine.index) {
        mine.index.reset(); // the old connection goes first
        // Zero matches no published generation, so after a failed open the next request tries
        // again.
        mine.generation = 0;
        auto opened = (*opener)();
        if (!opened) return fail(opened.error());
        mine.index = std::move(*opened);
        mine.generation = generation;
    }
    return mine.index.get();
}

IndexProvider::Opener IndexProvider::fileOpener(const QString &path) {
    return [path] { return filmlist::openIndex(path); };
}

} // namespace kirondo::service
