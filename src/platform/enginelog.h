#pragma once
#include <QLoggingCategory>

/// The database engine's own texts, kept where the operator only sees a short message or
/// nothing at all. Info and below are off unless QT_LOGGING_RULES turns them on
/// ("tessivar.engine.info=true").
Q_DECLARE_LOGGING_CATEGORY(lcEngine)
