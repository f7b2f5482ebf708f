/*
 * Replays a text document's own undo and redo steps from the project history. Apply does nothing,
 * and undo and redo return early once the document is gone.
 */
#include "document/commands/EditTextCommand.h"

#include <QTextCursor>
#include <QTextDocument>

TextCursorHost::~TextCursorHost() = default;

EditTextCommand::EditTextCommand(TextCursorHost* tool, QTextDocument* document)
    : HistoryCommand(tr("Edit Text")), m_tool(tool), m_document(document)
{
}

EditTextCommand::~EditTextCommand() = default;

void EditTextCommand::apply(Project*) {}

QTextCursor* EditTextCommand::cursorOnDocument() const
{
    QTextCursor* cursor = m_tool ? m_tool->currentTextCursor() : nullptr;
    // The tool's cursor is passed only when it points into this command's document, so that the
    // document's undo can move it to the change. A cursor on another document is left alone, and
    // the plain undo is used instead.
    return cursor && cursor->document() == m_document ? cursor : nullptr;
}

void EditTextCommand::undo()
{
    if (!m_document) return;
    if (QTextCursor* cursor = cursorOnDocument())
        m_document->undo(cursor);
    else
        m_document->undo();
}

void EditTextCommand::redo()
{
    if (!m_document) return;
    if (QTextCursor* cursor = cursorOnDocument())
        m_document->redo(cursor);
    else
        m_document->redo();
}
