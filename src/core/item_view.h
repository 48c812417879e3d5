#pragma once
// A typed read view over one item record (wire/item_keys.h), read with the
// rules of core/records.h: null counts as missing, texts in their text form.
// It holds a reference; the record must outlive it.
#include "core/records.h"
#include "wire/item_keys.h"

namespace kirondo {

class ItemView {
public:
    explicit ItemView(const Json &record)
        : m_record(record) {}

    // "id" read as integer; 0 when missing or not a number.
    qint64 id() const {
        const Json *v = member(m_record, item::kId);
        return v ? readInt(*v) : 0;
    }
    bool hasTitle() const { return member(m_record, item::kTitle) != nullptr; }
    QString title() const { return textOf(m_record, item::kTitle); }
    bool hasSeries() const { return member(m_record, item::kSeriesTitle) != nullptr; }
    QString seriesTitle() const { return textOf(m_record, item::kSeriesTitle); }
    QString seriesId() const { return textOf(m_record, item::kSeriesId); }
    bool hasThumbnail() const { return member(m_record, item::kThumbnail) != nullptr; }
    QString thumbnail() const { return textOf(m_record, item::kThumbnail); }

    // Members that are read in more than one way; nullptr when missing.
    const Json *channel() const { return member(m_record, item::kChannel); }
    const Json *date() const { return member(m_record, item::kDate); }
    const Json *duration() const { return member(m_record, item::kDuration); }
    const Json *excerpt() const { return member(m_record, item::kExcerpt); }
    const Json *hits() const { return member(m_record, item::kHits); }
    const Json *rating() const { return member(m_record, item::kRating); }
    const Json *dateUnpublished() const { return member(m_record, item::kDateUnpublished); }
    const Json *size() const { return member(m_record, item::kSize); }
    const Json *geo() const { return member(m_record, item::kGeo); }
    const Json *badges() const { return member(m_record, item::kBadges); }
    const Json *linkMediathek() const { return member(m_record, item::kLinkMediathek); }
    const Json *linksMedia() const { return member(m_record, item::kLinksMedia); }
    const Json *subtitle() const { return member(m_record, item::kSubtitle); }

    const Json &record() const { return m_record; }

private:
    const Json &m_record;
};

} // namespace kirondo
