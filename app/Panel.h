#pragma once

#include <QFrame>
#include <QString>

namespace app {

// A raised panel whose caption sits centred along its top edge, above the controls it
// holds. The caption is painted, not a child widget, so the panel's children are only
// the controls placed on it.
class Panel : public QFrame {
    Q_OBJECT
    Q_PROPERTY(QString caption READ caption WRITE setCaption)

public:
    explicit Panel(const QString& caption, QWidget* parent = nullptr);

    QString caption() const { return caption_; }
    void setCaption(const QString& caption);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString caption_;
};

} // namespace app
