/*
 * Loads one item by its id and shows it as a scrolling page, from which it can be shared, opened
 * in the browser, downloaded or rated. _load() fetches the item in a coroutine and records either
 * the item or a failure; phase() reduces these members to one state, and rebuild() swaps the body
 * when that state differs from the one on screen. The part methods put the body together, and
 * their buttons act back on the view through lambdas that read m_item. Notices are separate
 * widgets on an overlay, so they can outlast the view that raised them.
 */
#include "ui/screens/detail/detail_view.h"

#include "core/api.h"
#include "core/cache.h"
#include "core/download_manager.h"
#include "core/error.h"
#include "core/item_view.h"
#include "core/platform/services.h"
#include "core/records.h"
#include "core/settings.h"
#include "ui/controls/accessible.h"
#include "ui/controls/app_error.h"
#include "ui/controls/buttons.h"
#include "ui/controls/chip.h"
#include "ui/controls/elided_label.h"
#include "ui/controls/loading.h"
#include "ui/controls/mac.h"
#include "ui/controls/thumb.h"
#include "ui/navigation/routes.h"
#include "ui/navigation/section_nav.h"
#include "ui/screens/detail/download_menu_button.h"
#include "ui/screens/detail/rating_box.h"
#include "ui/theme/icons.h"
#include "ui/theme/listen.h"
#include "ui/theme/theme.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/thin_scroll_bar.h"
#include "ui/widgets/wrap_text.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace kirondo::ui {

namespace {

// "3,5 GB", "700 MB": sizes in the download menu, German style.
QString menuSize(qint64 bytes) {
    // Both branches count in steps of 1024: 1610612736 bytes are 1.5 * 1024 * 1024 * 1024 and give
    // "1,5 GB", while 734003200 bytes fall below the limit and give "700 MB".
    const QLocale german(QLocale::German, QLocale::Germany);
    constexpr double mib = 1024.0 * 1024.0;
    if (bytes >= qint64(1024 * mib))
        return german.toString(double(bytes) / (1024 * mib), 'f', 1) + QStringLiteral(" GB");
    // Adding 0.5 before the cut to an integer rounds to the nearest whole number. The lower bound
    // of 1 keeps a small file from reading "0 MB": 1000 bytes round to 0 and are shown as "1 MB".
    return german.toString(std::max<qint64>(1, qint64(double(bytes) / mib + 0.5))) + QStringLiteral(" MB");
}

// True when the badges hold the exact text "LIVE"; the comparison is case-sensitive. Badges that
// are absent or no array count as none, and entries that are not strings are passed over before
// get() could throw on them.
bool isLivestream(const Json &item) {
    if (const Json *b = ItemView(item).badges(); b && b->is_array())
        for (const Json &v : *b)
            if (v.is_string() && v.get<std::string>() == "LIVE") return true;
    return false;
}

// Time a notice stays, in milliseconds, shared by all views. It is read when a notice is made, so
// a change leaves those already on screen alone.
int g_toastMs = 2000;

constexpr int kMaxContentWidth = 860;
constexpr int kPadding = 28;

// The download notice: white glyph and text on a dark rounded box, centred
// 28 above the bottom of the section's overlay. It removes itself when its
// time is up, whatever happened to the screen that showed it.
class Toast : public QWidget, public Accessible {
public:
    // The overlay becomes the parent and so the owner: the notice goes when its timer fires or
    // when the overlay is destroyed, whichever comes first. The overlay must not be null, as it is
    // used right away for the event filter and the placing.
    Toast(const QString &text, int ms, QWidget *overlay)
        : QWidget(overlay) {
        installAccessibleFactory();
        setObjectName(QStringLiteral("downloadNotice"));
        setAccessibleName(text);
        // Clicks go through to whatever lies beneath, so the notice never blocks a control while
        // it is up.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(16, 10, 16, 10);
        row->setSpacing(8);
        row->addWidget(new IconLabel(QStringLiteral("arrow_circle_down"), 16, Qt::white, this));
        m_label = new ElidedLabel(text, this);
        m_label->setTextFont(styleFont(13, 400));
        m_label->setColor(Qt::white);
        row->addWidget(m_label);
        m_timer = new QTimer(this);
        m_timer->setObjectName(QStringLiteral("noticeTimer"));
        m_timer->setSingleShot(true);
        m_timer->setInterval(ms);
        connect(m_timer, &QTimer::timeout, this, [this] {
            hide();
            deleteLater();
        });
        // A child widget gets no event of its own when its parent changes size, so the notice
        // watches the overlay to stay centred at the bottom.
        overlay->installEventFilter(this);
        place();
        // A child made after its parent was shown stays hidden until it is shown itself. Raising
        // it puts a new notice above an older one whose time is still running, since both stand at
        // the same place.
        show();
        raise();
        m_timer->start();
        // Read out at once, without taking focus from where the person is.
        announceAlert(this);
    }
    QString text() const { return m_label->text(); }
    // A passing notice, not an alert: screen readers on Linux read a notification
    // when it appears and leave an alert role to dialogs.
    QAccessible::Role accessibleRole() const override { return QAccessible::Notification; }
    bool accessibleLeaf() const override { return true; }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, int(0.82 * 255 + 0.5)));
        p.drawRoundedRect(QRectF(rect()), 10, 10);
    }
    bool eventFilter(QObject *o, QEvent *e) override {
        // Only looks on: the event is not consumed here, so the overlay still handles its own
        // resize.
        if (o == parentWidget() && e->type() == QEvent::Resize) place();
        return QWidget::eventFilter(o, e);
    }

private:
    void place() {
        auto *overlay = parentWidget();
        // Sized to its content, but never wider than the section.
        setMaximumWidth(std::max(120, overlay->width() - 32));
        // The size has to be settled before the move, which reads width() and height(). In an
        // overlay of 400 by 600 the width limit is 368; a notice that comes out 200 by 40 then
        // stands at x = 100, y = 532.
        resize(sizeHint().boundedTo(maximumSize()));
        move((overlay->width() - width()) / 2, overlay->height() - 28 - height());
    }
    ElidedLabel *m_label;
    QTimer *m_timer;
};

} // namespace

void showNotice(const QString &text, QWidget *overlay) { new Toast(text, g_toastMs, overlay); }

void DetailView::setToastMs(int ms) { g_toastMs = ms; }
int DetailView::toastMs() { return g_toastMs; }

DetailView::DetailView(qint64 id, QWidget *parent)
    : QWidget(parent)
    , m_id(id)
    , m_mac(new Mac(this)) {
    setObjectName(QStringLiteral("detailView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_mac);
    m_mac->setLeading(back(this));
    // Channel names may arrive after the item (a refetch of the channel list).
    listen(this, Cache::changed(), [this] {
        // The chip is made by chipsPart() and only for an item with a channel, so a change of the
        // cache before that has nothing to relabel.
        if (!m_channelChip || !m_item) return;
        if (const Json *channel = ItemView(*m_item).channel())
            m_channelChip->setLabel(Cache::chName(*channel));
    });
    rebuild();
    // The coroutine runs at once up to its first wait. The returned task is dropped on
    // purpose-free terms: the load carries on by itself and reports through the members and
    // scheduleRebuild().
    _load();
}

DetailView::~DetailView() = default;

QScrollArea *DetailView::scrollArea() const { return m_scroll; }
detail::DownloadMenuButton *DetailView::downloadButton() const { return m_downloadBtn; }
detail::RatingBox *DetailView::ratingBox() const { return m_ratingBox; }

// Loading wins over everything else, so a retry shows the loading body even though an earlier
// result is still stored. Phase::none is never returned; it can only occur as a value of m_shown.
DetailView::Phase DetailView::phase() const {
    if (m_loading) return Phase::loading;
    if (!m_failed && m_item) return Phase::loaded;
    return Phase::failed;
}

QCoro::Task<> DetailView::_load() {
    m_loading = true;
    m_failed = false;
    scheduleRebuild();
    // The view may be destroyed while the request is under way, for instance when the user goes
    // back. The pointer then turns null, and the check after the wait ends the coroutine before it
    // touches a member.
    QPointer<DetailView> self(this);
    const qint64 id = m_id;
    std::optional<Json> got;
    try {
        got = co_await Api::item(id);
    } catch (...) {
        logCaught("loading an item");
        // Every failure looks the same to the user: the error panel.
    }
    // Stands after the try block so that it covers success and failure alike; from here on members
    // are written.
    if (!self) co_return;
    // A failure leaves an item from an earlier load in m_item, but m_failed keeps phase() from
    // reporting it as loaded.
    if (got)
        m_item = std::move(*got);
    else
        m_failed = true;
    m_loading = false;
    scheduleRebuild();
}

void DetailView::scheduleRebuild() {
    // Deferred: the retry button that starts a load lives in the body that
    // the rebuild replaces.
    if (m_rebuildQueued) return;
    // Several requests before the event loop runs again end in one rebuild. As the timer has the
    // view as its context, a queued rebuild is dropped when the view is destroyed first.
    m_rebuildQueued = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the rebuild, so that a request made during it queues another one instead
        // of being lost.
        m_rebuildQueued = false;
        rebuild();
    });
}

void DetailView::rebuild() {
    const Phase now = phase();
    const QString title = now == Phase::loaded ? ItemView(*m_item).title() : QString();
    m_mac->setTitle(title.isEmpty() ? QStringLiteral("Detail") : title);
    // The title is set on every call, the actions and the body only when the phase has changed. If
    // a retry fails before its queued rebuild runs, the phase equals the one shown and the error
    // panel simply stays.
    if (now == m_shown) return;
    m_shown = now;
    if (now == Phase::loaded && !shareText().isEmpty()) {
        m_mac->setActions({tBtn(QStringLiteral("ios_share"), QStringLiteral("Teilen"), [this] { share(); })});
    } else {
        m_mac->setActions({});
    }
    switch (now) {
    case Phase::loading:
        m_mac->setBody(new Loading);
        break;
    case Phase::loaded:
        m_mac->setBody(_detailBody(*m_item));
        break;
    case Phase::failed:
    case Phase::none:
        m_mac->setBody(new AppError(QStringLiteral("Konnte Inhalt nicht laden"), [this] { _load(); }));
        break;
    }
}

namespace {
// An absolute web address, or an empty text.
QString webAddress(const Json *value) {
    if (!value) return {};
    const QString text = textForm(*value);
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return {};
    return text;
}
} // namespace

QString DetailView::shareText() const {
    const Settings &s = Settings::current();
    // With a service that is not local the address needs only the id, so it exists even before the
    // item is loaded: id 42 gives siteBase followed by "/inhalt?id=42". With a local one the
    // item's own web link is used, which may be empty; rebuild() then shows no share button.
    if (!s.serviceIsLocal()) return s.siteBase + QStringLiteral("/inhalt?id=") + QString::number(m_id);
    return m_item ? webAddress(ItemView(*m_item).linkMediathek()) : QString();
}

void DetailView::share() {
    const QString text = shareText();
    if (text.isEmpty()) return;
    try {
        platform::shareSheet().share(text);
    } catch (...) {
        logCaught("sharing an item");
        // No share sheet: nothing to offer.
    }
}

void DetailView::openMediathek() {
    if (!m_item) return;
    // Only web pages leave the program this way; other schemes (file:, javascript:,
    // custom handlers) would hand an address from the network to any application.
    const QString link = webAddress(ItemView(*m_item).linkMediathek());
    // buttonsPart() adds the button for every item, so a press on one without a web link ends
    // here.
    if (link.isEmpty()) return;
    const QUrl url(link, QUrl::StrictMode);
    try {
        platform::urlOpener().open(url);
    } catch (...) {
        logCaught("opening the item in the browser");
        // Opening failed: silently nothing, as for a refusal.
    }
}

QList<detail::Quality> DetailView::_qualities() const {
    if (!m_item) return {};
    auto choices = mediaPairs(*m_item);
    // Subtitles go with a video: offered only beside one.
    if (choices.isEmpty()) return choices;
    // Appended last, after the video choices, with the fixed label by which _download() recognises
    // it.
    if (const QString address = webAddress(ItemView(*m_item).subtitle()); !address.isEmpty())
        choices.append({detail::kSubtitleChoice, address});
    return choices;
}

void DetailView::_download(const detail::Quality &choice) {
    if (!m_item) return;
    const ItemView item(*m_item);
    std::optional<QString> seriesName;
    // Stays unset for an item outside a series, which is different from a series with an empty
    // title.
    if (item.hasSeries()) seriesName = item.seriesTitle();
    DownloadDetails details;
    details.quality = choice.first;
    // Told apart by the label alone, so _qualities() must go on using the same constant.
    details.subtitles = choice.first == detail::kSubtitleChoice;
    // Items meant for Germany only carry the countries they may be seen in.
    const Json *geo = item.geo();
    details.geoRestricted = geo && !textForm(*geo).trimmed().isEmpty();
    if (const Json *duration = item.duration(); duration && duration->is_number())
        details.durationSeconds = duration->get<qint64>();
    auto &manager = DownloadManager::instance();
    // Streams need ffmpeg; without it nothing is started (the menu row says so).
    if (DownloadManager::isStreamAddress(choice.second) && manager.streamProgram().isEmpty()) {
        // Returns before startDownload(), so the notice of a started download cannot follow this
        // one.
        _toast(QStringLiteral("ffmpeg fehlt – Streams lassen sich nicht speichern"));
        return;
    }
    manager.startDownload(seriesName, item.hasTitle() ? item.title() : QStringLiteral("Video"), choice.second,
                          details);
    _toast(QStringLiteral("Download gestartet: ") + choice.first);
}

void DetailView::_toast(const QString &text) {
    auto *nav = SectionNav::of(this);
    // Without a section around it the notice goes on the top-level window, which is the view
    // itself if it has no parent; window() is never null.
    QWidget *host = nav ? nav->overlay() : window();
    showNotice(text, host);
}

// Builds the whole page and returns it without a parent, so the caller has to take it over. The
// item passed must be the one in m_item, because _qualities() and the button handlers read the
// member and not the argument.
QWidget *DetailView::_detailBody(const Json &item) {
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("detailScroll"));
    // No Tab stop of its own (it would show no ring): keys reach it from the controls inside.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    detail::applyThinScrollBar(scroll);
    m_scroll = scroll;

    auto *outer = new QWidget;
    outer->setAutoFillBackground(false);
    auto *centre = new QHBoxLayout(outer);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->setSpacing(0);
    auto *content = new QWidget(outer);
    content->setObjectName(QStringLiteral("detailContent"));
    // In a viewport 1200 wide the content stops at 860 and the two stretches get 170 each; at 600
    // it takes practically the whole width. The padding of 28 on both sides leaves at most 804 for
    // the parts.
    content->setMaximumWidth(kMaxContentWidth);
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The content takes all width up to its maximum; the stretches share the rest.
    centre->addStretch(1);
    centre->addWidget(content, 100000);
    centre->addStretch(1);

    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    col->setSpacing(0);

    // The parts in the order they stand (and are tabbed through).
    detail::WrapText *title = nullptr;
    col->addLayout(topPart(item, content, &title));
    QLabel *heading = nullptr;
    detail::WrapText *excerpt = nullptr;
    descriptionPart(item, content, col, &heading, &excerpt);
    ratingPart(item, content, col);

    // Title is always set by topPart(), while heading and excerpt stay null for an item without a
    // description. The captured widgets are children of content, which a later rebuild can replace
    // while the view lives on, so the listener below is tied to content.
    auto restyle = [title, heading, excerpt] {
        const bool d = dark();
        const auto big = largeTitle(d);
        title->setTextFont(big.font);
        title->setTextColor(big.color);
        if (heading) heading->setStyleSheet(css(headline(d)));
        if (excerpt) {
            excerpt->setTextFont(body(d).font);
            excerpt->setTextColor(secondaryColor(d));
        }
    };
    // The listener reports later changes only, so the first look has to be applied by hand.
    restyle();
    listen(content, brightnessChanged(), restyle);

    // Hands outer over to the scroll area, which owns it from here. It comes last because the
    // layout must be in place before the widget is set.
    scroll->setWidget(outer);
    return scroll;
}

// Picture, gap and the text column: title, chips, facts, buttons.
QLayout *DetailView::topPart(const Json &item, QWidget *content, detail::WrapText **titleOut) {
    auto *top = new QHBoxLayout;
    top->setSpacing(0);
    if (ItemView(item).hasThumbnail()) {
        auto *t = new Thumb(ItemView(item).thumbnail(), 10, content);
        t->setObjectName(QStringLiteral("detailPicture"));
        t->setAccessibleName(QStringLiteral("Bild: ") + ItemView(item).title());
        // A fixed picture keeps the text column predictable: at full width 804 - 280 - 22 leaves
        // 502 for it.
        t->setFixedSize(280, 158);
        top->addWidget(t, 0, Qt::AlignTop);
    }
    top->addSpacing(22);
    auto *text = new QVBoxLayout;
    text->setSpacing(0);

    auto *title = new detail::WrapText(ItemView(item).title(), content);
    title->setObjectName(QStringLiteral("detailTitle"));
    title->setLineHeight(1.15);
    *titleOut = title;
    text->addWidget(title);
    text->addSpacing(12);
    text->addWidget(chipsPart(item, content));
    text->addSpacing(14);
    text->addWidget(factsPart(item, content));
    text->addSpacing(20);
    text->addLayout(buttonsPart(item, content));
    // Beside a taller picture the column keeps its natural height, at the top.
    text->addStretch(1);

    top->addLayout(text, 1);
    return top;
}

QWidget *DetailView::chipsPart(const Json &item, QWidget *content) {
    auto *chips = new QWidget(content);
    chips->setObjectName(QStringLiteral("detailChips"));
    auto *chipFlow = new detail::FlowLayout(8, 8, chips);
    if (const ItemView view(item); view.hasSeries()) {
        // Copied into the click handler by value, so the handler does not depend on the item
        // reference after this method has returned.
        const QString seriesTitle = view.seriesTitle();
        const QString seriesId = view.seriesId();
        chipFlow->addWidget(new Chip(seriesTitle, QStringLiteral("movie"), [this, seriesId, seriesTitle] {
            openSeries(this, seriesId, seriesTitle);
        }));
    }
    if (const Json *channel = ItemView(item).channel()) {
        // Kept in a member so that the listener set up in the constructor can change the label.
        // The chip gets no click handler, unlike the series chip.
        m_channelChip = new Chip(Cache::chName(*channel), QStringLiteral("tv"));
        chipFlow->addWidget(m_channelChip);
    }
    return chips;
}

QWidget *DetailView::factsPart(const Json &item, QWidget *content) {
    // Each fact is added only when the item has the field. The row itself is returned even when it
    // is empty.
    auto *facts = new QWidget(content);
    facts->setObjectName(QStringLiteral("detailFacts"));
    auto *factFlow = new detail::FlowLayout(18, 8, facts);
    if (const Json *v = ItemView(item).date())
        factFlow->addWidget(new Meta(QStringLiteral("schedule"), fmtDate(*v)));
    if (const Json *v = ItemView(item).duration())
        factFlow->addWidget(new Meta(QStringLiteral("timer"), fmtDur(*v)));
    if (const Json *v = ItemView(item).hits())
        factFlow->addWidget(
            new Meta(QStringLiteral("visibility"), textForm(*v) + QStringLiteral(" Aufrufe")));
    if (const Json *v = ItemView(item).rating())
        factFlow->addWidget(new Meta(QStringLiteral("star"), textForm(*v)));
    if (const Json *v = ItemView(item).dateUnpublished())
        factFlow->addWidget(new Meta(QStringLiteral("event_busy"), QStringLiteral("Bis ") + fmtDate(*v)));
    return facts;
}

QLayout *DetailView::buttonsPart(const Json &item, QWidget *content) {
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(0);
    auto *open = primaryBtn(
        QStringLiteral("In Mediathek öffnen"), [this] { openMediathek(); }, {}, content);
    open->setObjectName(QStringLiteral("openMediathek"));
    buttons->addWidget(open);
    const auto choices = _qualities();
    if (!choices.isEmpty()) {
        buttons->addSpacing(10);
        // A choice picked in the menu goes to _download(). The size note is keyed by the address
        // of the choice labelled "SD" and appears only for a positive whole number; any other size
        // leaves the menu without a note.
        auto *menu = new detail::DownloadMenuButton(
            choices, [this](const detail::Quality &q) { _download(q); }, content);
        // The list knows the size of the main address, which is offered as SD.
        if (const Json *size = ItemView(item).size();
            size && size->is_number_integer() && size->get<qint64>() > 0)
            for (const auto &choice : choices)
                if (choice.first == QLatin1String("SD"))
                    menu->setNotes({{choice.second, menuSize(size->get<qint64>())}});
        m_downloadBtn = menu;
        buttons->addWidget(menu);
    } else if (isLivestream(item)) {
        // Reached only when there is nothing to download, so a livestream that does offer choices
        // gets the menu and not this note. An item with neither shows just the open button.
        buttons->addSpacing(14);
        auto *note = new QLabel(QStringLiteral("Ein Livestream lässt sich öffnen, aber nicht herunterladen."),
                                content);
        note->setObjectName(QStringLiteral("livestreamNote"));
        note->setTextFormat(Qt::PlainText);
        note->setWordWrap(true);
        buttons->addWidget(note, 1);
    }
    buttons->addStretch(1);
    return buttons;
}

// The description under its heading, only for a non-empty text.
void DetailView::descriptionPart(const Json &item, QWidget *content, QVBoxLayout *col, QLabel **headingOut,
                                 detail::WrapText **excerptOut) {
    const Json *ex = ItemView(item).excerpt();
    // The type is checked first because get() throws on anything but a string. Returning here
    // leaves both out pointers as the caller set them, which is null.
    if (!ex || !ex->is_string() || ex->get<std::string>().empty()) return;
    col->addSpacing(28);
    auto *heading = new QLabel(QStringLiteral("Beschreibung"), content);
    heading->setObjectName(QStringLiteral("detailDescriptionHeading"));
    heading->setTextFormat(Qt::PlainText);
    col->addWidget(heading);
    col->addSpacing(8);
    auto *excerpt = new detail::WrapText(textForm(*ex), content);
    excerpt->setObjectName(QStringLiteral("detailDescription"));
    excerpt->setLineHeight(1.55);
    col->addWidget(excerpt);
    *headingOut = heading;
    *excerptOut = excerpt;
}

// The rating box between gaps of 28 and 24.
void DetailView::ratingPart(const Json &item, QWidget *content, QVBoxLayout *col) {
    col->addSpacing(28);
    // Left unset when the item has no rating, so the box can tell that case from a rating with
    // some text.
    std::optional<QString> rating;
    if (const Json *r = ItemView(item).rating()) rating = textForm(*r);
    auto *box = new detail::RatingBox(m_id, rating, content);
    m_ratingBox = box;
    col->addWidget(box);
    col->addSpacing(24);
    // Takes up the spare height when the page is shorter than the viewport, so that the parts stay
    // together at the top.
    col->addStretch(1);
}

} // namespace kirondo::ui
