/*
 * Keeps the reader's interface texts in one table, looked up by a short key, with a Czech set
 * compiled in as the starting content. The constructor and Reset both fill the table from the same
 * constant array, and SetText then lays other texts over it one key at a time. A key that nobody
 * replaces therefore goes on giving its built-in text. Lookups take the lock shared and changes
 * take it exclusively, so threads may read together while a change waits its turn. What leaves the
 * table is a copy, so a later change or reset can't touch a text that a caller already holds.
 */
#include "reader/LocalizedTexts.h"

#include <mutex>

namespace tidewell {

namespace {

// One row of the built-in table: a key and its text, both string literals that live as long as the
// program. Rows hold bare pointers so that the whole array can be constexpr; the strings the table
// owns are only made when a row is put into texts_. Neither pointer may be null, since a
// std::string is built from each.
struct BuiltInText {
    // What callers look the text up by. Nothing checks that a key is listed once, and several are
    // repeated where more than one part of the reader uses them: "folder" stands twice,
    // "totalmsgs" three times. Both fills go through emplace, which keeps the first row of a key,
    // so to change such a text edit its first row; a change to a later row alone has no effect. A
    // numbered family such as "month1" to "month12" or "day0" to "day6" has to keep its numbering,
    // as the number is part of the key.
    const char* key;
    // Handed out exactly as written here. Placeholders such as "%s" or "#LINK#" and the "&" in
    // button captions are not filled in or stripped by this class, so whoever uses the text does
    // that. A replacement should keep the same placeholders in the same order: "tcpserrwhy" has
    // two, first for the port, then for the reason.
    const char* text;
};

// The built-in language. Each part of the reader adds the keys it looks up.
constexpr BuiltInText BuiltInTexts[] = {
    {"languageid", "cz"},

    // Flags shown as words.
    {"yes", "Ano"},
    {"no", "Ne"},

    // Month names, January first.
    {"month1", "leden"},
    {"month2", "únor"},
    {"month3", "březen"},
    {"month4", "duben"},
    {"month5", "květen"},
    {"month6", "červen"},
    {"month7", "červenec"},
    {"month8", "srpen"},
    {"month9", "září"},
    {"month10", "říjen"},
    {"month11", "listopad"},
    {"month12", "prosinec"},
    // The same after a day number ("14. prosince"); a language file without them uses its month
    // names.
    {"monthof1", "ledna"},
    {"monthof2", "února"},
    {"monthof3", "března"},
    {"monthof4", "dubna"},
    {"monthof5", "května"},
    {"monthof6", "června"},
    {"monthof7", "července"},
    {"monthof8", "srpna"},
    {"monthof9", "září"},
    {"monthof10", "října"},
    {"monthof11", "listopadu"},
    {"monthof12", "prosince"},

    // Short day names, Sunday first.
    {"day0", "ne"},
    {"day1", "po"},
    {"day2", "út"},
    {"day3", "st"},
    {"day4", "čt"},
    {"day5", "pá"},
    {"day6", "so"},

    // Texts of a feed's stored last result.
    {"lastmsg0", "OK"},
    {"lastmsg1", "Chyba HTTP"},
    {"lastmsg2", "Neplatný host"},
    {"lastmsg3", "Chyba spojení"},
    {"lastmsg4", "Neznámá chyba"},
    {"lastmsg5", "Chyba XML"},

    // Texts of a fetch's result code.
    {"errco0", "Vše OK"},
    {"errco1", "Neplatné ID zdroje"},
    {"errco2", "Chyba při načítání souboru"},
    {"errco3", "Chyba při načítání z URL"},
    {"errco4", "Chyba XML parseru"},
    {"errco5", "Chyba při zpracování zdroje"},
    {"errco6", ""},

    // Failed writes of the data module.
    {"err2", "Chyba při aktualizaci statusu složky!"},
    {"err3", "Chyba při aktualizaci složky!"},
    {"err12", "Chyba při aktualizaci údajů zdroje!"},
    {"err13", "Chyba při aktualizaci dat zdroje!"},
    {"err14", "Chyba při mazání zpráv!"},
    {"err145", "Chyba při mazání složek!"},

    // Captions of the message box by its kind, and of its buttons.
    {"mtwarning", "Pozor!"},
    {"mterror", "Chyba!"},
    {"mtinformation", "Info"},
    {"mtconfirmation", "Potvrzení"},
    {"dlgbt0", "&Ano"},
    {"dlgbt1", "&Ne"},
    {"dlgbt2", "&OK"},
    {"dlgbt3", "&Storno"},
    {"dlgbt4", "A&bort"},
    {"dlgbt5", "&Opakovat"},
    {"dlgbt6", "&Ignorovat"},
    {"dlgbt7", "&Vše"},
    {"dlgbt8", "&Ano pro vše"},
    {"dlgbt9", "&Ne pro vše"},
    {"dlgbt10", "&Nápověda"},

    // Opening addresses and item actions.
    {"erroropenning", "Požadované URLl nelze otevřít"},
    {"actionerrloading", "Chyba při načítání akcí"},
    {"actionerrwriteng", "Chyba při ukládání akcí"},
    {"actionnotrun", "Akci se nepodařilo spustit"},
    // A service this build has no address for.
    {"svcnotavail", "Tato služba není v této verzi programu k dispozici."},

    // The home page's item lists.
    {"top_showmore", "Zobrazit více..."},
    {"top_nodata", "Žádné zprávy zde aktuálně nejsou."},
    {"top_adiv", "-"},

    // Reading and writing the message filters.
    {"errlfilters", "Chyba při nahrávání filtrů!"},
    {"filtersaveerror", "Chyba při ukládání filtrů!"},

    // Dial-up connections and the dial window.
    {"dialnum", "Vytáčím číslo"},
    {"noconnavail", "Připojení k síti není dostupné!"},
    {"connestab", "Spojení navázáno!"},
    {"hangupphone", "Zavěšuji telefon"},
    {"errhangup", "Chyba při ukončování spojení!"},
    {"hangup", "Zavěsit"},
    {"dial", "Vytočit"},
    {"dialing", "Vytáčím"},
    {"errpasslong", "Heslo je příliš dlouhé!"},

    // The statistics window.
    {"runat", "Spuštěno"},
    {"testedfeeds", "Zjišťováno zdrojů (od spuštění)"},
    {"gotmsgs", "Staženo zpráv (od spuštění)"},
    {"gotlastmsgs", "Nových zpráv při posledním zjišťování"},
    {"totalmsgs", "Celkem zpráv"},
    {"unreaded", "Nepřečteno"},
    {"deletedmsgs", "Smazaných zpráv"},
    {"totalfeeds", "Počet zdrojů"},
    {"totalfolders", "Počet složek"},

    // The program update check.
    {"liveunoadmin", "Pro provedení aktualizace je nutné být přihlášený jako administrátor!"},
    {"liveu9x", "Pro provedení aktualizace programu je nutné být administrátorem pro lokální počítač. Chcete pokračovat?"},
    {"liveuask", "Byla nalezena nová verze programu. Chcete provést aktualizaci?"},
    {"liveuhunr", "Nyní nelze navázat spojení se serverem aktualizací!"},
    {"liveunoavail", "Aktuálně není k dispozici žádná aktualizace."},
    {"liveuclost", "Připojení se serverem aktualizací bylo přerušeno. Aktualizaci nelze dokončit!"},

    // Exported lists.
    {"title", "Titulek"},
    {"specexpsaved", "Hotovo, data byla uložena do vybraného souboru!"},
    {"specexpsaveerr", "Při ukládání dat do zvoleného souboru došlo k chybě!"},

    // Start-up and shutdown of the program: statuses of the start and busy windows, log lines
    // and errors.
    {"startinit", "Úvodní inicializace"},
    {"msg6", "Úvodní inicializace"},
    {"msg0", "Pro dokončení změny jazyka je nutné čtečku restartovat!"},
    {"msg1", "Ukládám aktuální data"},
    {"msg2", "Nahrávám složky"},
    {"msg3", "Nahrávám registry"},
    {"msg4", "Ukládám složky"},
    {"msg5", "Ukládám registry"},
    {"msg7", "Ukládám zdroje"},
    {"msg8", "Nahrávám zdroje"},
    {"msg9", "Ukládám data"},
    {"msg10", "Nahrávám data"},
    {"msg11", "Čekám na dokončení stahování dat zdrojů"},
    {"msg14", "Nahrávám filtry"},
    {"msg15", "Ukládám filtry"},
    {"msg16", "Nahrávám registr smazaných"},
    {"msg17", "Ukládám registr smazaných"},
    {"msg18", "Nahrávám mobilní profily"},
    {"msg19", "Ukládám mobilní profily"},
    {"loaduhst", "Načítám historii url"},
    {"setsfonts", "Nastavuji písma a barvy"},
    {"startingup", "Startuji čtečku"},
    {"settinguptree", "Připravuji strukturu složek"},
    {"startingtcps", "Startuji TCP server"},
    {"loadingfilters", "Načítám filtry"},
    {"loadingactions", "Načítám akce"},
    {"done", "Hotovo"},
    {"enoughtfinish", "Zbývá dokončit"},
    {"freethrs", "Uvolňuji vlákna z paměti"},
    {"savingreg", "Ukládám registry"},
    {"closingapp", "Ukončuji aplikaci"},
    {"allready_started", "Tidewell byl spuštěn"},
    {"dbpath", "Databáze"},
    {"err9", "Některá z následujících složek neexistuje, nebo nemáte dostatečná oprávnění!"},
    {"errdbload", "Chyba při nahrávání databáze!"},
    {"errdbsave", "Chyba při ukládání databáze!"},
    {"errdbaside", "Tabulka začíná prázdná a bude se ukládat; poškozený soubor je uschován pod jménem:"},
    {"errdbasidestop", "Poškozené soubory tabulek byly odloženy a jsou uschovány pod těmito jmény:"},
    {"errdbkept", "Soubor zůstává, jak je: tabulky od této dál se nenahrály."},
    {"errdbnokeep", "Tato relace nic neuloží: složky, zdroje, zprávy, filtry, akce ani nastavení, které v ní změníte, "
                    "po ukončení nezůstanou; zprávy se v ní nezjišťují, náhledy nestahují a žádný soubor čtečky se "
                    "nezmění. Ukončete čtečku, odstraňte příčinu a spusťte ji znovu."},
    {"errnofeeds", "Tato relace nic neuloží, a proto nestahuje žádný zdroj a žádný nepřidá: při spuštění se nenahrál "
                   "soubor tabulky. Ukončete čtečku, odstraňte příčinu a spusťte ji znovu."},
    {"errnofiles", "Tato relace nic neuloží, a proto nemění žádný soubor čtečky: při spuštění se nenahrál soubor "
                   "tabulky. Ukončete čtečku, odstraňte příčinu a spusťte ji znovu."},
    {"errnofeedsrec", "Tato relace nic neuloží, a proto nestahuje žádný zdroj a žádný nepřidá: při spuštění se nedal "
                      "přečíst záznam posledního uložení tabulek (tables.commit). Ukončete čtečku, odstraňte příčinu "
                      "a spusťte ji znovu."},
    {"errnofilesrec", "Tato relace nic neuloží, a proto nemění žádný soubor čtečky: při spuštění se nedal přečíst "
                      "záznam posledního uložení tabulek (tables.commit). Ukončete čtečku, odstraňte příčinu a "
                      "spusťte ji znovu."},
    {"startsaver", "Spouštím ukládání tabulek"},
    {"errstart", "Čtečku se nepodařilo spustit. Selhal krok:"},
    {"errsaverstart", "Bez ukládání tabulek by se změny z tohoto spuštění neuchovaly."},
    {"errstartend", "Čtečka se ukončí a do svých souborů nic neuloží; zůstávají, jak byly."},

    // Refreshing.
    {"err10", "Nelze inicializovat vlákna pro stahování zdrojů!"},
    {"loading", "Stahuji"},
    {"from", "z"},
    {"checking", "Zjišťuji"},
    {"newcount", "Nových"},
    {"youhavenewmsgs", "Byly zjištěny nové zprávy"},
    {"youhavenonewmsgs", "Nejsou žádné nové zprávy"},

    // Captions and hints of the main window's actions, by the action's name.
    {"a_exit", "Konec"},
    {"a_log", "Log událostí"},
    {"a_refresh", "Zjistit"},
    {"a_refrone", "Zjistit aktuální zdroj"},
    {"a_checkfolder", "Zjistit zdroje ve složce"},
    {"a_stop", "Stop"},
    {"a_automat", "Auto"},
    {"a_automat2", "Automaticky zjišťovat zprávy"},
    {"a_help", "Obsah"},
    {"a_help2", "Zobrazit nápovědu"},
    // New items told in the pop-up.
    {"total_newm", "Celkem nových zpráv"},
    // The pop-up's and the ticker's pictures, the tray, the statistics balloon.
    {"popopen", "Otevřít okno čtečky"},
    {"popclose", "Zavřít okno"},
    {"osdopen", "Otevřít zprávu v novém okně"},
    {"osdhide", "Schovat OSD text"},
    {"chstopped", "Automatické zjišťování zpráv zastaveno"},
    {"totalmsgs", "Celkem zpráv"},
    {"unreaded", "Nepřečteno"},
    {"totalfeeds", "Počet zdrojů"},
    {"totalfolders", "Počet složek"},
    // Mail, the previews and the preview store.
    {"prevdownerr", "Náhled zprávy se nepodařilo stáhnout"},
    {"prevnokeep", "Náhled se nestahuje: tato relace nic neuloží"},
    {"smtpnoset", "Aby bylo možné odesílat E-Maily, je nutné nejprve nastavit SMTP server. Menu Nastavení -> Konfigurace -> Ostatní."},
    {"bytes", "bajtů"},

    // The database reset.
    {"nowaretested", "Nyní nelze! Právě jsou zjišťovány nové zprávy."},
    {"initwarn", "Pozor, pokud bude provedena inicializace, budou smazána všechna aktuální data a čtečka bude uvedena do výchozího stavu!"},
    {"initask", "Chcete opravdu inicializovat databázi čtečky?"},
    {"initdes1", "Při inicializaci budou smazány veškeré doposud stažené zprávy!"},
    {"initdes2", "Dále budou smazány veškeré složky a zdroje!"},
    {"initdes3", "Inicializaci nelze odvolat, proto doporučujeme ještě před inicializací export aktuální konfigurace do OPML souboru!"},
    {"err18", "Chyba při inicializaci databáze!"},
    {"errinitnone", "Nic nebylo smazáno: složky, zdroje a zprávy zůstávají, jak byly."},

    // The local HTTP server.
    {"tcpinfo1", "Nyní se automaticky otevře dialog pro přidání zdroje (čtečka musí být spuštěna a musí být aktivován lokální TCP server)."},
    {"tcpinfo1b", "Nyní se automaticky otevře dialog pro přidání profilu (čtečka musí být spuštěna a musí být aktivován lokální TCP server)."},
    {"tcpinfo2", "Toto okno je nyní možné zavřít."},
    {"mobp", "Mobilní profil"},
    {"tcpserrstart", "Při startu lokálního TCP serveru došlo k chybě!"},
    {"tcpserrwhy", "Port %s, důvod: %s"},
    {"tcpserrstop", "Při zastavování lokálního TCP serveru došlo k chybě!"},

    // Exploring a page for feeds.
    {"unkntitle", "Nezjištěný titulek"},
    {"nourltoexplore", "Nenalezeno žádné URL k prozkoumání"},

    // The main window: actions, the counts text, the feed tree.
    {"a_new", "Přidat zdroj..."},
    {"deactivate", "Deaktivovat"},
    {"activate", "Aktivovat"},
    {"a_open", "Otevřít"},
    {"a_openweb", "Server"},
    {"a_emailit", "Odeslat"},
    {"Action1", "Otevřít alternativně"},
    {"a_delete", "Smazat"},
    {"a_locatefeed", "Přejít na zdroj"},
    {"a_locatefolder", "Přejít na složku"},
    {"a_downloadprev", "Vytvořit náhledy"},
    {"a_openprev", "Otevřít náhled"},
    {"a_delprev", "Smazat náhled"},
    {"a_validate", "Ověřit formát zdroje..."},
    {"a_home", "Přehled"},
    {"a_global", "Aktuálně"},
    {"a_active", "Aktivní"},
    {"a_marked", "Označené"},
    {"a_fav", "Oblíbené"},
    {"a_folders", "Složky"},
    {"a_setinfo", "Info panel"},
    {"a_getqshow", "Fronta zdrojů..."},
    {"a_reloadlist", "Obnovit seznam"},
    {"a_stat", "Statistika..."},
    {"a_props", "Vlastnosti"},
    {"a_sellall", "Vybrat vše"},
    {"a_createfolder", "Vytvořit složku..."},
    {"a_search", "Hledat..."},
    {"a_copy", "Kopírovat"},
    {"a_gprops", "Společné vlastnosti..."},
    {"a_dosearch", "Hledat"},
    {"a_gcols", "Nastavení sloupců..."},
    {"a_forward", "Další"},
    {"a_back", "Zpět"},
    {"a_readunread", "Přečteno"},
    {"a_markunmark", "Označit"},
    {"a_forwardun", "Další nepřečtená"},
    {"a_backun", "Předchozí nepřečtená"},
    {"a_addfav", "Přidat do oblíbených"},
    {"a_removefav", "Smazat z oblíbených"},
    {"a_print", "Tisk"},
    {"a_initconf", "Inicializace databáze..."},
    {"a_impopml", "Import OPML..."},
    {"a_onlinecat", "Katalog zdrojů..."},
    {"a_imprssreader", "Import RSSReader (XML)..."},
    {"a_impfeedreader", "Import FeedReader (XML)..."},
    {"a_impblogportal", "Import FeedReader (RDF)..."},
    {"a_exportopml", "Export OPML..."},
    {"a_expglobal", "Další možnosti exportu..."},
    {"a_mobprof", "Mobilní profily..."},
    {"a_mobprofhint", "Správa mobilních profilů"},
    {"a_setfilter", "Filtr"},
    {"a_setup", "Konfigurace..."},
    {"a_action", "Akce"},
    {"a_switchpop", "Zobrazovat upozornění"},
    {"a_switchosd", "Zobrazovat běžící text"},
    {"a_prevscan", "Přehled náhledů..."},
    {"a_setconn", "Nastavení připojení k internetu..."},
    {"a_about", "O aplikaci..."},
    {"a_faq", "Často kladené otázky"},
    {"a_liveupdate", "Zjisti aktualizace..."},
    {"a_internet", "Domovská stránka..."},
    {"a_support", "Podpora..."},
    {"a_setcol", "Nastavení sloupců..."},
    {"a_setcoldef", "Obnovit výchozí nastavení"},
    {"a_stripes", "Proužky"},
    {"a_grid", "Mřížka"},
    {"a_readall", "Vše přečteno"},
    {"a_unreadall", "Vše nepřečteno"},
    {"a_tbdescr", "Textové popisky"},
    {"a_bigi", "Velké ikony"},
    {"a_gourl", "Jdi"},
    {"a_gocheck", "Zjisti"},
    {"a_gocheckhint", "Zjisti na zadané adrese RSS zdroje"},
    {"a_action2hint", "Specifická akce"},
    {"trayabout", "Co je to?"},
    {"a_thrlist", "Seznam vláken"},
    {"a_status", "Status"},
    {"firstx", "Zobrazeno prvních"},
    {"item0", "Položek"},
    {"item1", "Položka"},
    {"item234", "Položky"},
    {"item5", "Položek"},
    {"unr1", "Nepřečtena"},
    {"unr234", "Nepřečteny"},
    {"unr5", "Nepřečtených"},
    {"snode0", "Tidewell"},
    {"snode1", "Všechny zprávy"},
    {"snode2", "Aktivní zdroje"},
    {"snode3", "Označené zprávy"},
    {"snode4", "Oblíbené zdroje"},
    {"snode5", "Složky"},
    {"active", "Aktivní"},
    {"inactive", "Neaktivní"},
    {"feed", "Zdroj"},
    {"err1", "Nelze nahrát strukturu složek!"},
    {"err4", "Nelze nahrát seznam zdrojů!"},
    {"morebuttons", "Více tlačítek"},
    {"tbmainmenu", "Hlavní nabídka"},
    {"tbtoolbar1", "Skupina"},
    {"tbtoolbar2", "Zdroj"},
    {"tbtoolbar3", "Navigace"},
    {"tbtoolbar4", "Nástroje"},
    {"tbtoolbar5", "Nápověda"},
    {"tb_a_new", "Zdroj"},
    {"tb_a_onlinecat", "Katalog"},
    {"tb_a_mobprof", "Mobilní"},
    {"tb_a_back", "Předchozí"},
    {"tb_a_internet", "Domů"},
    // The news list and the content view.
    {"got", "Staženo"},
    {"author", "Autor"},
    {"folder", "Složka"},
    {"published", "Publikováno"},
    {"url", "URL"},
    {"size", "Velikost"},
    {"dcsubject", "Kategorie"},
    {"orderby", "Řadit dle"},
    {"orderedby", "Řazeno dle"},
    {"today", "dnes"},
    {"yesterday", "včera"},
    {"root_folder", "kořenová složka"},
    {"contnodata", "neobsahuje žádné zprávy"},
    {"descrcut", "Popis pokračuje dál, než je zde možné zobrazit; celý je na stránce zprávy v prohlížeči."},
    {"totalmsgs", "Celkem zpráv"},
    {"unreaded", "Nepřečteno"},
    {"totalfeeds", "Počet zdrojů"},
    {"totalfolders", "Počet složek"},
    {"readed", "Přečteno"},
    {"markit", "Označit"},
    {"unmarkit", "Zrušit označení"},
    {"gotomenu", "Přejít"},
    {"listhint0", "[zelená] - dnes nové; [červená] - právě zjištěno"},
    {"listhint1", "Indikuje zda-li byla zpráva přečtena"},
    {"listhint2", "Označené zprávy"},
    {"listhint3", "Pro zprávu je vytvořený náhled"},
    // Names a screen reader gives the marker columns and their cells, and the info panel's menu.
    {"colnew", "Nové"},
    {"colread", "Stav čtení"},
    {"colmarked", "Označení"},
    {"colpreview", "Náhled"},
    {"cellnewround", "Právě zjištěno"},
    {"cellnewtoday", "Dnes nové"},
    {"cellolder", "Dříve staženo"},
    {"cellmarked", "Označeno"},
    {"cellunmarked", "Neoznačeno"},
    {"cellpreview", "Náhled uložen"},
    {"cellnopreview", "Bez náhledu"},
    {"feedmenu", "Nabídka zdroje"},
    {"infotemplate",
     "<A href=\"#LINK#\"><B>#ST#</B></A><br><B><FONT bgcolor=\"#bbbbbb\" color=\"#FFFFFF\"> #SL# </FONT></B> "
     "[<A href=\"gocat\"><FONT color=\"#808080\">#SC#</FONT></A>]<br><A href=\"#URL#\"><FONT "
     "color=\"#008000\">#SU#</FONT></A><br><hr><font size=\"7\">Naposled: #SG#<br>Status: #SS#<br>Kódování: "
     "#CP#</font>"},

    // The action editor, folder and group properties, item properties and printing.
    {"setactionfor", "Nastavení akce pro zdroj"},
    {"actionnotass", "Akce není přiřazena"},
    {"actionnotset", "Není definována žádná akce!"},
    {"nownotpossible", "Nyní nelze"},
    {"notineditmode", "Nejste v režimu editace"},
    {"sample", "Příklad"},
    {"properties", "Vlastnosti"},
    {"offolders", "Složek"},
    {"offeeds", "Zdrojů"},
    {"err17", "Chyba při aktualizaci společných vlastností!"},
    {"noprintava", "K počítači není připojena žádná tiskárna!"},

    // Feed-list exchange: export, import, batch import and the first-start wizard.
    {"expopml", "Vyberte soubor pro export OPML"},
    {"expopdone", "Export do OPML byl dokončen."},
    {"expopfail", "Export do OPML se nezdařil!"},
    {"allfiles", "Vše"},
    {"impfeedsfrom", "Import zdrojů z"},
    {"impfeeds", "Import zdrojů"},
    {"importingfeeds", "Importuji zdroje"},
    {"importdone", "Import zdrojů dokončen"},
    {"countofimported", "Počet importovaných zdrojů"},
    {"countofskiped", "Vynechaných zdrojů"},
    {"countoferrors", "Počet chyb"},
    {"importstopped", "Import zdrojů přerušen"},
    {"countofleft", "Nezpracovaných zdrojů"},
    {"notvalidfform", "Neplatý formát souboru"},
    {"nothingtoimp", "Nebyl nalezen žádný zdroj, který by mohl být importován!"},
    {"found", "Nalezeno"},
    {"mpverifyf", "Ověřuji existenci zdrojů"},
    {"mpcountofnew", "Počet nových zdrojů ve zvoleném profilu"},
    // Mobile profiles.
    {"mpfillall", "Pro dokončení úkolu je nutné vyplnit všechny údaje!"},
    {"mpname5", "Název profilu musí být dlouhý alespoň 5 znaků!"},
    {"mppid5", "ID profilu musí být alespoň 5 znaků dlouhé!"},
    {"mpfillpid", "Pro pokračování je nutné zadat alespoň ID profilu!"},
    {"mpokcreated", "Profil byl vytvořen!"},
    {"mpokupdated", "Profil byl aktualizován!"},
    {"mpnotvalid", "Některý se zadaných údajů obsahuje neplatná data!"},
    {"mpexists", "Toto ID profilu nelze použít. Již existuje!"},
    {"mpnotver", "Neplatné ID profilu, nebo heslo!"},
    {"mperrstore", "Při ukládání dat došlo k chybě!"},
    {"mpconnected1", "Profil byl ověřený a je připojen!"},
    {"mpconnected2", "Profil je připojený v režimu \"host\"!"},
    {"mperrorconn", "Při připojování profilu došlo k chybě!"},
    {"mpinfoact", "Nyní budou zobrazeny zdroje ve zvoleném profilu a označeny pro import ty, které ještě nemáte ve čtečce přihlášené!"},
    {"mpimpfrmp", "Import zdrojů z mobilního profilu"},
    {"mpnodata", "Profil neobsahuje žádné informace!"},
    {"mpgeterror", "Při stahování dat profilu došlo k chybě!"},
    {"mpprepdata", "Připravuji data"},
    {"mpuploaded", "Publikování zdrojů do zvoleného profilu dokončeno!"},
    {"mptobig", "Data nelze publikovat, jsou příliš velká!"},
    {"mppuberror", "Při publikování dat došlo k chybě!"},
    {"mpaskdelp", "Chcete zvolený profil opravdu smazat ze seznamu profilů?"},
    {"mpaskdelw", "Chcete zvolený profil kompletně smazat i z databáze na internetu?"},
    {"mpdelok", "Zvolený profil byl odstraněn z internetu!"},
    {"mpdelperr", "Při odstraňování profilu z internetu došlo k chybě!"},
    {"mpcreate", "Vytvořit mobilní profil"},
    {"mpedit", "Upravit mobilní profil"},
    {"mpcreateby", "Vytvořit profil podle zadaných údajů"},
    {"mpupdatemp", "Aktualizovat údaje profilu"},
    {"create", "Vytvořit"},
    {"update", "Aktualizovat"},
    {"owner", "Vlastník"},
    {"guest", "Host"},
    {"feedexists", "Zdroj již existuje"},
    {"feedadded", "Zdroj přidán"},
    {"feedconnotbecr", "Zdroj nelze vytvořit"},
    {"next", "Další"},
    {"start", "Start"},
    {"impsadded", "Přidáno zdrojů"},
    {"impsnone", "Žádný z vybraných zdrojů nebyl přidán: každý už ve čtečce je, nebo ho nebylo možné přidat."},
    {"impsnext", "Vyberte si jinou skupinu a stiskněte tlačítko Importovat, nebo pokračujte stiskem tlačítka Další..."},
    {"err0", "Chyba při vytváření nové složky!"},
    {"err5", "Chyba při vytváření nového zdroje!"},
    {"setname01", "Bulvár a magazíny [cz]"},
    {"setname02", "České weblogy [cz]"},
    {"setname03", "Domácí zpravodajství [cz]"},
    {"setname04", "Hardware, WiFi, Lan [en, cz]"},
    {"setname05", "Hry a zábava [cz]"},
    {"setname06", "Kultura [cz]"},
    {"setname07", "Obchod a ekonomika [cz]"},
    {"setname08", "Programování [en, cz]"},
    {"setname09", "Slovenský výběr [sk]"},
    {"setname10", "Software [en, cz]"},
    {"setname11", "Sport [cz]"},
    {"setname12", "Super výběr Tidewell [cz]"},
    {"setname13", "Věda, technika, internet, mobily a programování [cz]"},
    {"setname14", "Zprávy z internetu [cz]"},
    {"setname15", "Zprávy ze světa [cz]"},
    {"setname16", ""},
    {"setname17", ""},
    {"setname18", ""},
    {"setname19", ""},
    {"setname20", ""},
    // The online catalogue.
    {"nofilt", "Nefiltrovat"},
    {"filtnotavail", "Seznam filtrů není dostupný!"},
    {"feeds", "Zdroje"},
    {"finish", "Dokončit"},
    {"notavail", "Nedostupné"},
    {"error", "Chyba"},
    {"moload", "Moment prosím, stahuji data"},
    {"xmldaterr", "Chyba při zpracování XML dat!"},
    {"cntofsel", "Počet vybraných zdrojů"},
    {"wizard1t", "Průvodce přidáním zdrojů online"},
    {"wizard1d", "Průvodce vám pomůže přidat do čtečky zdroje z online katalogu."},
    {"wizard2t", "Jak chcete zdroje vyhledat"},
    {"wizard2d", "Vyberte si jak budete katalog zdrojů prohledávat."},
    {"wizard3t", "Vyberte si z dostupných zdrojů"},
    {"wizard3d", "Vybrané zdroje označte a stiskněte tlačítko Dokončit."},
    // Feed tree editing, the feed dialog, the filter editor.
    {"err6", "již ve čtečce existuje!"},
    {"err7", "Zdroj neobsahuje platná data!"},
    {"err8", "Chyba načítání zdroje"},
    {"err11", "Zdroj \"%s\" nelze do oblíbených přidat!"},
    {"err16", "Zdroj \"%s\" nelze z oblíbených smazat!"},
    {"msg12", "Zdroj \"%s\" již v oblíbených položkách existuje!"},
    {"msg13", "Zdroj \"%s\" byl přidán do oblíbených!"},
    {"new_folder", "Nová složka"},
    {"add_feed", "Přidat zdroj"},
    {"edit_feed", "Upravit zdroj"},
    {"not_valid_feed", "Neplatný zdroj"},
    {"invalid_feed", "Neplatný zdroj"},
    {"valid_feed", "Platný zdroj"},
    {"warnupt", "Pozor, je nastavena automatická aktualizace titulku zdroje, při zjišťování zpráv bude pravděpodobně obnoven původní název!"},
    {"askdeletefeed", "Opravdu chcete smazat zdroj \"%s\"?"},
    {"askdeletefolder", "Opravdu chcete smazat složku \"%s\"?"},
    {"filternotset", "Není definovaný žádný filtr!"},
    {"filenotfound", "Soubor \"%s\" nenalezen!"},
    {"filtertomuchrestr", "Pozor, budou stahovány pouze zprávy, které filtr vyhodnotí jako platné!"},
    {"chooseicon", "Vyberte ikonu"},
    {"iconfilter", "Ikona (*.ico)"},
    {"choosesound", "Vyberte zvuk"},
    {"soundfilter", "Zvuk (*.wav)"},
    {"folder", "Složka"},
    {"encoding", "Kódování"},
    {"lng", "Jazyk"},
    {"description", "Popis"},
    {"copyright", "Copyright"},
    {"dperiod", "Perioda"},
    {"lastfetch", "Naposled"},
    {"result", "Výsledek"},
    {"total_msgs", "Celkem zpráv"},
    {"cntn", "Nových"},
    {"regdate", "Registrováno"},
    // The settings dialog.
    {"samplepoptext", "Zde budou zobrazeny titulky zpráv..."},
    {"setupbrowser", "Vyberte alternativní prohlížeč"},
    {"setupbrowserfilter", "Spustitelný program"},
    {"setuphotkey", "Stiskněte klávesovou zkratku"},
    {"setuppathlong", "Cesta k souboru je delší než 200 bajtů a nelze ji uložit."},
};

} // namespace

// Starts with the built-in texts, so Text gives usable results before any other language is set:
// Text("yes") is "Ano" straight away. No lock is taken, because no other thread can properly use
// the object until its constructor has returned. Reset does the same fill under the lock for an
// object already in use, so a change to how rows are loaded belongs in both.
LocalizedTexts::LocalizedTexts()
{
    // The table starts empty here, so the first row of each key goes in and repeated rows are
    // refused without an error. For "folder" the first row is stored and the second one, further
    // down the array, leaves it alone. Key and text are copied into strings of the table's own.
    for (const auto& t : BuiltInTexts) texts_.emplace(t.key, t.text);
}

// Goes back to the built-in language: texts changed through SetText get their Czech wording again,
// and keys that only SetText had added are gone. That includes "languageid", which is an ordinary
// entry and reads "cz" again afterwards. Calling this before a new set of texts is laid over the
// table keeps leftovers of the previous set from showing through where the new one has no text for
// a key.
void LocalizedTexts::Reset()
{
    // One exclusive lock spans both the clearing and the refill. If it were released between them,
    // a reader could find the table empty and get "" for a key that is always built in. It covers
    // this call alone, though: when SetText calls follow, each locks afresh, and a reader in
    // between can meet built-in and new texts side by side.
    std::unique_lock lock(mutex_);
    // Needed before the refill, because emplace doesn't overwrite. With "yes" set to "Yes", the
    // loop below would leave "Yes" in place if the entry were still there, and keys absent from
    // the built-in array would stay as well.
    texts_.clear();
    // The same fill as in the constructor, with the same outcome for repeated keys: the first row
    // counts. The array is constant, so each reset ends with the same content whatever was set
    // before.
    for (const auto& t : BuiltInTexts) texts_.emplace(t.key, t.text);
}

// The text of a key, or "" when the table has none. An empty result therefore doesn't tell a
// missing key from one whose text is empty; Has makes that distinction. There is no second lookup
// in the built-in array: those texts are found only because the constructor or Reset put them into
// the table, and a text replaced by SetText hides the built-in one until the next Reset.
std::string LocalizedTexts::Text(std::string_view key) const
{
    // Shared, so that lookups from several threads don't hold each other up; only SetText and
    // Reset shut readers out. The lock has to be held until the result is copied, not just for the
    // search, since a change in between could replace the string or remove the entry.
    std::shared_lock lock(mutex_);
    // Searches with find rather than indexing, as a lookup must not add an entry: that would be a
    // write under a lock meant for readers, and it would make Has answer true for keys nobody ever
    // set.
    auto it = texts_.find(key);
    // The string is copied into the result before the lock is released at the end of the function.
    // Returning a reference or a view instead would leave the caller with a text that SetText
    // could overwrite, or Reset destroy, while it is being shown.
    return it == texts_.end() ? std::string() : it->second;
}

// The keys that have something to show, leaving out those whose text is empty. So this is not the
// full list of what Has answers true for: after SetText("yes", "") the key is still in the table
// and Has finds it, but it is not listed here. The keys come in the order the table walks them,
// which need not be the order of the built-in array.
std::vector<std::string> LocalizedTexts::Keys() const
{
    // Held for the whole walk: an insertion or a clear by another thread during the loop could
    // invalidate the iteration. Other readers are not held up, while SetText and Reset wait until
    // the list is complete.
    std::shared_lock lock(mutex_);
    std::vector<std::string> keys;
    // An upper bound, since entries with an empty text are counted too. With three entries of
    // which one is empty, room is made for three and two are returned. It only saves regrowing the
    // list while the lock is held.
    keys.reserve(texts_.size());
    // Walks by reference, so the texts are only tested for being empty and never copied; just the
    // keys that pass are copied into the list.
    for (const auto& [key, text] : texts_)
        if (!text.empty()) keys.push_back(key);
    // A snapshot with strings of its own. By the time the caller goes through it, another thread
    // may have removed or emptied an entry, so a listed key can still give "" from Text.
    return keys;
}

// Whether the key is in the table at all, even with an empty text. This is the call to use where
// "no such text" and "deliberately blank" need different handling, because Text gives "" for both.
// The answer holds only for the moment it is given: Has and a following Text lock separately, and
// a Reset between them can remove a key that isn't built in.
bool LocalizedTexts::Has(std::string_view key) const
{
    // Even a test that reads no text needs the lock, as the search follows the table's internal
    // links while SetText may be inserting or Reset clearing.
    std::shared_lock lock(mutex_);
    // The comparison is finished before the lock is released, so no iterator outlives it.
    return texts_.find(key) != texts_.end();
}

// Adds a text or replaces the one the key has, whether that was built in or set earlier; the last
// call for a key wins, the opposite of the built-in fill, where the first row does. An empty text
// is stored like any other and does not bring the built-in wording back: after SetText("no", ""),
// Text("no") gives "" until the key is set again or Reset is called. The text is taken by value so
// that a caller with a temporary string hands it over without a copy.
void LocalizedTexts::SetText(std::string_view key, std::string text)
{
    // Exclusive from the search onwards, not only for the write. If two threads could both search
    // first and find the key missing, both would go on to emplace, and the second text would be
    // dropped without notice instead of replacing the first.
    std::unique_lock lock(mutex_);
    // The search takes the view as it is, so a key already in the table costs no new key string;
    // one is built only when an entry has to be added.
    auto it = texts_.find(key);
    // The two cases need different calls, because emplace leaves an existing entry untouched: used
    // alone, it would never replace "Ano" under "yes". A new entry gets its own std::string made
    // from the key, since the view may point into a buffer that the caller reuses or frees after
    // the call. Only one branch runs, so the text is moved from once.
    if (it == texts_.end())
        texts_.emplace(std::string(key), std::move(text));
    else
        it->second = std::move(text);
}

} // namespace tidewell
