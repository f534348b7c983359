// The commissioning dialog's printed report: the report's header, its points
// table and the plot laid out on a page, and the PDF of it.
#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "Record.h"
#include "RecordChain.h"

class QPainter;

// A column of the points table under its group, on two lines.
QString PointColumnHeading(const std::string& Column);

// The report of Record (with the drift against Previous, and its Seal when
// given) painted Width wide from the top; NewPage, when given, starts a page
// of PageHeight before the plot or the seal when it does not fit. Returns the
// height used.
double PaintReport(QPainter& Painter, const rqrecords::TRecord& Record,
                   const std::optional<rqrecords::TRecord>& Previous, double Width, double PageHeight,
                   const std::function<void()>& NewPage = {}, const rqrecords::TSealState* Seal = nullptr);

// The report as an A4 PDF into File; false when it cannot be written.
bool SaveReportPdf(const QString& File, const rqrecords::TRecord& Record,
                   const std::optional<rqrecords::TRecord>& Previous, const rqrecords::TSealState* Seal = nullptr);
