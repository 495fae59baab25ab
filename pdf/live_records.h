// The documents, plot domains and axes that are open now, and which of them point at which:
// a pointer one record keeps to another is followed only while its target lives, and a record
// that goes makes exactly the records linked to it forget it. No walk over other documents:
// each thread may build its own documents beside the others.
#pragma once

#include "doc_record.h"

namespace tpdf {

void recordOpened(const PdfDoc* doc);
void recordOpened(const PdfPlotDomain* domain);
void recordOpened(const PdfAxis* axis);
// Each makes the records linked to it forget it (a document's current domain or axis, a
// domain's document, an axis's domain) before it is freed.
void recordClosed(PdfDoc* doc);
void recordClosed(PdfPlotDomain* domain);
void recordClosed(PdfAxis* axis);

bool isOpen(const PdfDoc* doc);
bool isOpen(const PdfPlotDomain* domain);
bool isOpen(const PdfAxis* axis);

// The domain is a page's own, freed with it; pageOwner of any other domain is NULL.
void markPageDomain(const PdfPlotDomain* domain, const PdfDoc* doc);
const PdfDoc* pageOwner(const PdfPlotDomain* domain);

// Notes that the document points at the domain (its current one) or at the axis (its current
// one), or that the axis points at the domain: either one going makes the other forget it.
void link(PdfDoc* doc, PdfPlotDomain* domain);
void link(PdfDoc* doc, PdfAxis* axis);
void link(PdfAxis* axis, PdfPlotDomain* domain);

// The document of a plot domain or axis while both are open, else NULL.
PdfDoc* documentOf(const PdfPlotDomain* domain);
PdfDoc* documentOf(const PdfAxis* axis);

} // namespace tpdf
