#include "platform/PlainText.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>

namespace platform {
namespace {

// Polished once, before its first showing or rendering, whatever made it.
class PlainLabels final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Polish)
      if (auto* label = qobject_cast<QLabel*>(watched)) ShowPlain(*label);
    return false;
  }
};

void keepLabelsPlain() {
  QCoreApplication* application = QCoreApplication::instance();
  application->installEventFilter(new PlainLabels(application));
}

}  // namespace

// Run by every application object as it is made, before any window exists.
Q_COREAPP_STARTUP_FUNCTION(keepLabelsPlain)

void ShowPlain(QLabel& label) {
  label.setTextFormat(Qt::PlainText);
  label.setOpenExternalLinks(false);
  label.setTextInteractionFlags(label.textInteractionFlags() &
                                ~(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard));
}

QString MenuCaption(const std::string& text) {
  QString caption = QString::fromStdString(text);
  caption.replace('&', "&&");
  for (const QChar c : {QChar('\t'), QChar('\r'), QChar('\n'), QChar(QChar::LineSeparator),
                        QChar(QChar::ParagraphSeparator)})
    caption.replace(c, ' ');
  return caption;
}

}  // namespace platform
