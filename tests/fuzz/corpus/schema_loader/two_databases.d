; two databases, every field type, bit flags
BEGIN SCHEMA 6
 1. CUSTOMER
*custno                  numeric i       7   0
!name                    char           30   0
 flags                   bit flags       1   0
  paid            B(1)
  undef           B(1)
  active          B(1)
  vip             B(1)
  undef           B(1)
  b6              B(1)
  b7              B(1)
  b8              B(1)
*since                   date db4        8   0
 born                    date ymd        6   0
 seen                    date ymd pk     6   0
 last                    date db4 pk     8   0
 2. ORDERS
*amount                  numeric f       8   2
 packed                  packed dc i     4   0
 price                   packed dc f     9   2
 pch                     packed char    14   0
***
