# Writes the text file IN, and where THEN is given an empty line and the
# file THEN after it, to OUT; with CRLF set, every line end as CR LF, as
# Windows text files have them:
#   cmake -DIN=... [-DTHEN=...] [-DCRLF=ON] -DOUT=... -P text.cmake
file(READ "${IN}" text)
if(THEN)
  file(READ "${THEN}" then)
  string(APPEND text "\n${then}")
endif()
string(REPLACE "\r\n" "\n" text "${text}")
if(CRLF)
  string(REPLACE "\n" "\r\n" text "${text}")
endif()
file(WRITE "${OUT}" "${text}")
