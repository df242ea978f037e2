#pragma once
// The operator's words for what the card layer reports: store results, refused searches,
// database failures and the query list's row summary.
#include "card/dberror.h"
#include "card/querybuilder.h"
#include "card/recordstore.h"

#include <QString>

/// Who shows a store result: the form's store button, or the store right after recognition.
enum class StoreCaller { StoreButton, DirectStore };

/// The message a caller shows for a store result; empty where it shows none ("入库成功!" only
/// for the store button; a failure that is no check is "入库失败!" for both).
QString StoreResultText(StoreError error, StoreCaller caller);

/// The reason for a store failure that is no check (empty for None and the checks).
QString StoreFailureText(StoreError error);

/// The reason for a database failure (empty for None); the engine's text is added where the
/// kind alone says nothing.
QString DbFailureText(const DbResult& result);

/// The query dialog's message when the edited row could not be written, or not deleted.
QString RowUpdateFailedText(const DbResult& result);
QString RowDeleteFailedText(const DbResult& result);

/// The message for a refused search (empty for None).
QString RefusalText(QueryRefusal refusal);

/// The summary shown over the query list for a row (name, sex, address, number).
QString RowTipText(const PersonCard& card);
