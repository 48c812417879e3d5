#pragma once
#include "ui/controls/body_kind.h"
// The series of one channel, with a filter field that narrows the list by name
// 220 ms after the last keystroke.
#include "wire/json.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <qcoro/qcorotask.h>
#include <vector>

class QLineEdit;
class QTimer;

namespace kirondo::ui {

class Mac;
class RowList;
class ServiceWait;

class SeriesListView : public QWidget {
    Q_OBJECT
public:
    SeriesListView(qint64 channelId, const QString &channelName, QWidget *parent = nullptr);
    ~SeriesListView() override;

    // Delay between the last change of the filter field and the filtering.
    void setFilterDelay(int ms);
    int filterDelay() const;

    qint64 channelId() const { return m_id; }
    const std::vector<Json> &all() const { return _all; }
    // The records shown, in the order of all().
    std::vector<Json> filtered() const;
    bool loading() const { return _loading; }
    bool error() const { return _error; }
    Mac *frame() const { return m_mac; }
    QLineEdit *filterField() const { return _filter; }
    RowList *list() const;

    void _load();
    void _doFilter(const QString &text);
    void _applyFilter(const QString &text);

private:
    QCoro::Task<> load();
    void rebuild();
    void openSeries(int row);

    qint64 m_id;
    QString m_name;
    std::vector<Json> _all;
    std::vector<int> _filtered; // indices into _all
    QStringList _names;
    bool _loading = true;
    bool _error = false;
    QLineEdit *_filter;
    QTimer *_debounce;
    QString m_pendingText;
    quint64 m_gen = 0;
    Mac *m_mac;
    ServiceWait *m_wait;
    using Body = BodyKind;
    Body m_body = Body::none;
    QPointer<RowList> m_list;
};

} // namespace kirondo::ui
