BEGIN SCHEMA
 1. a/../x
*thekey                  char           12   0
 usernum                 numeric i      10   0
END SCHEMA
