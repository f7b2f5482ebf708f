#pragma once

#include "document/commands/HistoryCommand.h"

#include <QPointer>
#include <QTextDocument>

class QTextCursor;

// What a text edit's undo needs from the text tool: its current text cursor (null when it has none).
class TextCursorHost
{
public:
    virtual ~TextCursorHost();
    virtual QTextCursor* currentTextCursor() = 0;
};

// One undo step of a text layer's document, kept in the project's history so that the history and
// the document's own undo stack move together. The edit is already in the document when the command
// is applied. The document is held by a guarded pointer: resizing the image replaces a layer's
// document, after which undo and redo do nothing.
class EditTextCommand : public HistoryCommand
{
    Q_OBJECT
public:
    EditTextCommand(TextCursorHost* tool, QTextDocument* document);
    ~EditTextCommand() override;

    QTextDocument* document() const { return m_document; }

    void apply(Project* project) override;
    void undo() override;
    void redo() override;

private:
    // The tool's cursor when it is on this command's document, else null.
    QTextCursor* cursorOnDocument() const;

    TextCursorHost* m_tool;
    QPointer<QTextDocument> m_document;
};
