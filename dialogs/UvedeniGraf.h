// The commissioning dialog's plot: the error at each point, as found and as
// left, with the tolerance band: the report's plot (rqrecords::ErrorPlot) painted.
#pragma once

#include <QWidget>

#include "Record.h"

class QPainter;

// The plot of Record drawn into Area.
void PaintErrorPlot(QPainter& Painter, const QRectF& Area, const rqrecords::TRecord& Record);

// The plot of a record in a window.
class TGrafChyb : public QWidget {
    Q_OBJECT
public:
    explicit TGrafChyb(QWidget* parent = nullptr) : QWidget(parent) {}
    const rqrecords::TRecord* Record = nullptr;  // not owned; nothing drawn without one

protected:
    void paintEvent(QPaintEvent* event) override;
};
