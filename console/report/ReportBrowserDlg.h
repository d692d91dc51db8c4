// The report browser: a search of the stored events by period, kind and sensor, their
// pictures, and the period's map with the alarm positions marked.
#pragma once

#include "report/ReportStore.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QImage>

#include <map>
#include <string>
#include <vector>

class CKxReport;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QPushButton;
class QTableView;

// The rows of a search, read straight from the result vector.
class CReportEventModel : public QAbstractTableModel
{
public:
    enum Column { COL_TIME, COL_EVENT, COL_SENSOR, COL_TEXT, COL_IMAGES, COL_COUNT };

    void SetRows(std::vector<REPORT_EVENT>&& rows, std::map<int64_t, std::vector<std::string>>&& sensors,
                 std::map<int, std::string>&& kinds);
    const REPORT_EVENT* Row(int row) const;
    const std::vector<REPORT_EVENT>& Rows() const { return m_rows; }
    std::string SensorName(const REPORT_EVENT& ev) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<REPORT_EVENT> m_rows;
    std::map<int64_t, std::vector<std::string>> m_sensors; // per period, by index
    std::map<int, std::string> m_kinds;
};

// The period's stored map scaled into the widget, a cross on each positioned alarm of
// the search, the selected one in red.
class CReportMapView : public QWidget
{
public:
    explicit CReportMapView(QWidget* parent = nullptr);
    void SetMap(const QImage& map, std::vector<QPointF>&& marks, int selected);
    const QImage& Map() const { return m_map; }
    int MarkCount() const { return static_cast<int>(m_marks.size()); }
    // Where a unit-square position lands in the widget.
    QPointF ToWidget(const QPointF& unit) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRectF MapRect() const;

    QImage m_map;
    std::vector<QPointF> m_marks;
    int m_selected = -1;
};

class CReportBrowserDlg : public QDialog
{
public:
    CReportBrowserDlg(CKxReport* report, QWidget* parent = nullptr);
    ~CReportBrowserDlg() override;

    // Runs the search of the controls; the number of rows, -1 when the store failed.
    int Search();
    // The search's controls, for the shell and the tests: event time range (local),
    // kind (-1 all) and sensor index (-1 all).
    void SetQuery(const SYSTEMTIME& from, const SYSTEMTIME& to, int kind, int sensor);
    void SelectRow(int row);
    // The picture of the selected event: next or previous of its pictures.
    void ShowPicture(int step);

    CReportEventModel& Model() { return m_model; }
    QTableView* Table() const { return m_pTable; }
    const QImage& Picture() const { return m_picture; }
    int PictureIndex() const { return m_nPicture; }
    int PictureCount() const { return static_cast<int>(m_jpegs.size()); }
    CReportMapView* MapView() const { return m_pMap; }
    QComboBox* KindCombo() const { return m_pKind; }
    QComboBox* SensorCombo() const { return m_pSensor; }
    QLabel* CountLabel() const { return m_pCount; }
    // "1 event", "2 events".
    static QString CountText(int n);

    static constexpr int kMaxRows = 100000;

private:
    void OnSelectionChanged();
    void LoadPicture();
    void ClearPicture();
    void LoadMap(const REPORT_EVENT* selected);

    CKxReport* m_pReport;
    CReportEventModel m_model;
    QDateTimeEdit* m_pFrom;
    QDateTimeEdit* m_pTo;
    QComboBox* m_pKind;
    QComboBox* m_pSensor;
    QPushButton* m_pSearch;
    QTableView* m_pTable;
    QLabel* m_pCount;
    QLabel* m_pPicture;
    QLabel* m_pPictureText;
    CReportMapView* m_pMap;
    QImage m_picture;
    std::vector<std::vector<uint8_t>> m_jpegs;
    int64_t m_pictureKey = 0;
    int m_nPicture = -1;
    int64_t m_mapPeriod = 0;
    QImage m_mapImage;
};
