#pragma once
// File names as the program keeps them (bytes, as the file system spells
// them) and as Qt shows them (text in the locale's encoding; bytes that are
// not valid text survive the round trip).
#include <QByteArray>
#include <QFile>
#include <QString>

#include <string>

inline QString FileNameToQt(const std::string& bytes)
{
    return QFile::decodeName(QByteArray::fromStdString(bytes));
}

inline std::string FileNameFromQt(const QString& name)
{
    return QFile::encodeName(name).toStdString();
}
