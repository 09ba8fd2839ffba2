# Tests of velmark-host report (included from the velmark-host block of tools/).
