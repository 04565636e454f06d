/*
 * Looks up the fixed texts of each window in one of five languages. A Language value from 1 to 5
 * picks the row at value minus 1 in every table, so the rows of kMainWindow, kAbout, kLogConfig
 * and kFirmware must stay in the same language order. Only mainWindowTexts reports an unknown
 * language as empty; the other lookups fall back to row 0, whose texts are English.
 */
#include "hx/utility/language.h"

#include <array>

namespace hx::utility {
namespace {

// Maps 1..5 to 0..4, so for example 3 gives index 2, while 0 and anything above 5 give no index.
// Adding a language means widening this range and adding a row to each table.
std::optional<size_t> indexOf(Language language) {
    const auto value = static_cast<uint32_t>(language);
    if (value < 1 || value > 5)
        return std::nullopt;
    return value - 1;
}

// Each row lists its eight texts in the field order of MainWindowTexts; a swapped entry would put
// a label on the wrong control.
constexpr std::array<MainWindowTexts, 5> kMainWindow{{
    {"Vendor", "Name", "Config Application", "Product Version", "J2534 API Version", "RP1210 API Version",
     "OK", "Get Firmware Version"},
    {"Vendeur", "Nom", "Application de config.", "Version du produit", "Version du J2534 API",
     "RP1210APIVersion", "OK", "Obtenir la version du micrologiciel"},
    {"Verkäufer", "Name", "Anwendung Config", "Produktversion", "J2534APIVersion", "RP1210APIVersion", "OK",
     "Firmware Version erfragen"},
    {"Proveedor", "Nombre", "Aplicación config.", "Versión de producto", "Versión de J2534 API",
     "RP1210APIVersion", "Aceptar", "Obtener la versión de firmware"},
    {"Fornitore", "Nome", "Applicazione di config.", "Versione prodotto", "Versione J2534 API",
     "RP1210APIVersion", "OK", "Ottenimento Versione Firmware"},
}};

// One About menu text per language, in the same row order as the other tables.
constexpr std::array<std::string_view, 5> kAbout{"&About", "À propos de la configuration", "Über Config",
                                                 "Acerca de Config", "Informazioni sulla configurazione"};

// Each row gives its eleven texts in the field order of LogConfigTexts, which the log window reads
// by field name.
constexpr std::array<LogConfigTexts, 5> kLogConfig{{
    {"Logging Configuration", "Logging Type", "Logging Method", "Error", "Trace", "Data", "Firmware Error",
     "Append Logs", "Overwrite Logs", "OK", "Cancel"},
    {"Configuration de la journalisation", "Type de journalisation", "Mode de journalisation", "Erreur",
     "Trace", "Données", "Erreur de firmware", "Ajouter les journaux", "Remplacer les journaux", "OK",
     "Annuler"},
    {"Protokollierungskonfiguration", "Protokollierungstyp", "Protokollierungsmethode", "Fehler",
     "Fehlerprotokollierung", "Daten", "Firmware-Fehler", "Protokolle anhängen", "Protokolle überschreiben",
     "OK", "Abbrechen"},
    {"Configuración de registro", "Tipo de registro", "Método de registro", "Error", "Rastreo", "Datos",
     "Error de firmware", "Adjuntar registros", "Sobrescribir registros", "Aceptar", "Cancelar"},
    {"Configurazione della Registrazione", "Tipologia di Registrazione", "Metodo di Registrazione", "Errore",
     "Traccia", "Dati", "Errore del Firmware", "Aggiungi Registri", "Sovrascrivi Registri", "OK", "Annulla"},
}};

// Each row holds a success format with four "%s" slots, a failure format with three, and a
// caption; formatText fills the slots in order.
constexpr std::array<FirmwareTexts, 5> kFirmware{{
    {"%s detected successfully! Firmware version %s, Bootloader version %s, Hardware version %s",
     "Could not find %s. Please power cycle the %s and try again.\n\nPlease be sure:\n1) %s is connected to "
     "your "
     "PC and is powered.\n2) The drivers are installed properly.\n3) No other programs that use ports are "
     "open.\n4) Libraries are installed properly.\n",
     "Error"},
    {"%s détecté! Micrologiciel version %s, Chargeur de démarrage version %s, Matérielle version %s",
     "%s introuvable. Redémarrez le %s et essayez à nouveau.\n\nVérifiez que:\n1) Le %s est connecté à votre "
     "PC "
     "et sous tension.\n2) Les pilotes sont correctement installés.\n3) Aucun autre programme utilisant le "
     "port "
     "n'est ouvert.\n4) Les bibliothèques sont correctement installées.\n",
     "Erreur"},
    {"%s erfolgreich erfasst! Firmware version %s, Bootloader version %s, Hardware version %s",
     "%s nicht gefunden. Bitte %s aus- und einschalten und nochmals versuchen.\n\nVergewissern Sie sich:\n1) "
     "%s "
     "ist an Ihren PC angeschlossen und angeschaltet.\n2) Die Treiber sind korrekt installiert.\n3) Keine "
     "anderen "
     "Programme, die einen Port verwenden, sind geöffnet.\n4) Die Archive sind korrekt angelegt.\n",
     "Fehler"},
    {"%s detectado satisfactoriamente! Firmware versión %s, Gestor de arranque versión %s, Hardware versión "
     "%s",
     "No se pudo encontrar %s. Reinicie %s e intente de nuevo.\n\nAsegúrese de que:\n1) %s esté conectado a "
     "su "
     "PC y esté encendido.\n2) Los controladores estén instalados correctamente.\n3) Ningún otro programa "
     "que use "
     "puerto esté abierto.\n4) Las bibliotecas estén instaladas correctamente.\n",
     "Error"},
    {"Rilevazione di %s riuscita! Firmware versione %s, Bootloader versione %s, Hardware versione %s",
     "%s non trovato. Spegnere e riaccendere il %s e riprovare.\n\nAssicurarsi che:\n1) Il %s sia collegato "
     "al "
     "PC e sia acceso.\n2) I driver siano installati correttamente.\n3) Nessun altro programma che utilizza "
     "la "
     "porta sia aperto.\n4) Le librerie siano installate correttamente.\n",
     "Errore"},
}};

} // namespace

bool isKnownLanguage(Language language) {
    return indexOf(language).has_value();
}

// Returns empty for an unknown language instead of falling back, so the caller can tell the case
// apart.
std::optional<MainWindowTexts> mainWindowTexts(Language language) {
    if (const auto i = indexOf(language))
        return kMainWindow[*i];
    return std::nullopt;
}

std::string_view aboutMenuText(Language language) {
    // Unknown values get row 0 rather than failing.
    return kAbout[indexOf(language).value_or(0)];
}

const LogConfigTexts& logConfigTexts(Language language) {
    return kLogConfig[indexOf(language).value_or(0)];
}

const FirmwareTexts& firmwareTexts(Language language) {
    return kFirmware[indexOf(language).value_or(0)];
}

} // namespace hx::utility
