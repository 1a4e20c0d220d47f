// The front end's texts: the usage screen and the lines around the scan.
#pragma once

#include <string>

void WriteUsage();
void WriteBanner(const std::string& sFileName);
void WriteOpenFailed(const std::string& sFileName);
void WriteSearchLine(const std::string& sText);
void WriteNotFound(const std::string& sText);
void WriteClosing(const std::string& sFileName);
