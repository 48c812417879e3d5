#pragma once
#include "ui/controls/body_kind.h"
// The programme section's root: one channel's programme of one of the last 21
// days, as the programme table. Only the answer to the latest pick is applied.
#include "ui/screens/program/day_options.h"
#include "wire/json.h"

#include <QDateTime>
#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>
#include <vector>

namespace kirondo::ui {

class Mac;
class ResultsArea;
class Select;
class ServiceWait;

class ProgramView : public QWidget {
    Q_OBJECT
public:
    explicit ProgramView(QWidget *parent = nullptr);
    ~ProgramView() override;

    qint64 channel() const { return _channel; }
    QDateTime day() const { return _day; }
    QString _ds() const { return dayKey(_day.date()); }
    const std::vector<Json> &items() const { return _items; }
    bool loading() const { return _loading; }
    bool error() const { return _error; }
    Mac *frame() const { return m_mac; }
    Select *channelSelect() const;
    Select *daySelect() const;
    ResultsArea *resultsArea() const;
    // The 21 day options as of now (made afresh at every rebuild).
    QList<DayOption> dayOptionsNow() const;

    void pickChannel(qint64 id);
    void pickDay(const QString &key);
    void _load();
    void rebuild();

private:
    QCoro::Task<> load();
    void _content();

    qint64 _channel = 1;
    QDateTime _day;
    std::vector<Json> _items;
    bool _loading = true;
    bool _error = false;
    quint64 m_gen = 0;
    Mac *m_mac;
    ServiceWait *m_wait;
    QWidget *m_bar;
    QWidget *m_holder;
    QPointer<Select> m_channelSel;
    QPointer<Select> m_daySel;
    QList<DayOption> m_dayOptions; // the day selector's, as of the last rebuild
    using Body = BodyKind;
    Body m_body = Body::none;
    QPointer<QWidget> m_content;
    QPointer<ResultsArea> m_area;
};

} // namespace kirondo::ui
